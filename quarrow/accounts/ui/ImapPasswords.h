// Account passwords in the desktop's secret store (QtKeychain), under the
// service "quarrow" and the key "imap:<account name>". Never written
// anywhere else; when no secret store answers, the caller asks at each sync.
#pragma once

#include <QString>
#include <functional>
#include <optional>

class QObject;

namespace quarrow::ui {

// Each calls back on the calling thread once the store has answered; the
// error text is empty on success.
void StoreImapPassword(QObject *context, const QString &account, const QString &password,
                       std::function<void(const QString &error)> done);
void ReadImapPassword(QObject *context, const QString &account,
                      std::function<void(std::optional<QString> password, const QString &error)> done);
void ForgetImapPassword(QObject *context, const QString &account);

}  // namespace quarrow::ui
