#pragma once

#include "controls/titledframe.h"
#include "controls/xpbutton.h"

#include <QDialog>
#include <QLineEdit>

namespace kelvane {

// frmStationDef: names the station of one console panel.
class StationDialog : public QDialog {
    Q_OBJECT
public:
    explicit StationDialog(QWidget* parent = nullptr);

    // The values passed in and read back (Save: the boxes; Clear: empty;
    // Cancel: as they came in).
    QString theStationName;
    QString theStationDesc;

    // Fills the boxes from the properties, trimmed.
    void Load(const QString& name, const QString& desc);

    QLineEdit* NameBox() { return name_; }
    QLineEdit* DescBox() { return desc_; }
    XPButton* SaveButton() { return save_; }
    XPButton* ClearButton() { return clear_; }
    XPButton* CancelButton() { return cancel_; }
    TitledFrame* Frame() { return frame_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TitledFrame* frame_;
    QLineEdit* name_;
    QLineEdit* desc_;
    XPButton* save_;
    XPButton* clear_;
    XPButton* cancel_;
};

}  // namespace kelvane
