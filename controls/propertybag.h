#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace kelvane {

// Named values a host keeps for its controls; keys ignore case.
class PropertyBag {
public:
    QVariant Read(const QString& key, const QVariant& fallback) const {
        const auto it = values_.constFind(key.toLower());
        return it == values_.constEnd() ? fallback : *it;
    }
    // A value equal to its default need not be kept.
    void Write(const QString& key, const QVariant& value, const QVariant& fallback = {}) {
        if (fallback.isValid() && value == fallback) values_.remove(key.toLower());
        else values_.insert(key.toLower(), value);
    }
    bool Contains(const QString& key) const { return values_.contains(key.toLower()); }

private:
    QVariantMap values_;  // keys in lower case, as a saved form shows them
};

}  // namespace kelvane
