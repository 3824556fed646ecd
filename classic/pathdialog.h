#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include <array>

namespace kelvane::classic {

class ClassicReader;

// frmPathSet, "Path Setting": the path and description of ports 1 to 6.
// Saving writes them to the INI file; the reader keeps the descriptions at
// once, the panel captions take them at the next start. Ports 7 and 8 keep
// what the file holds. Each opening shows the values in effect: the dialog
// is hidden, not destroyed, and an edit given up must not come back.
class PathDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kRows = 6;

    explicit PathDialog(ClassicReader& reader, QWidget* parent = nullptr);

    QLineEdit* PathBox(int row) { return paths_.at(size_t(row - 1)); }
    QLineEdit* DescriptionBox(int row) { return descriptions_.at(size_t(row - 1)); }
    QPushButton* SettingButton() { return setting_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fill();
    void save();

    ClassicReader& reader_;
    std::array<QLineEdit*, kRows> paths_{};
    std::array<QLineEdit*, kRows> descriptions_{};
    QPushButton* setting_;
};

}  // namespace kelvane::classic
