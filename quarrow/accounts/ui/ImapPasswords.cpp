/*
 * Wraps QtKeychain write, read and delete jobs for an account's IMAP password, all under one
 * service name and the key "imap:" followed by the account name. Each job is parented to context
 * and started at once. Store and read report through the job's finished signal, delivered in
 * context; forgetting reports nothing.
 */
#include "ImapPasswords.h"

#include <qt6keychain/keychain.h>

#include <QObject>

namespace quarrow::ui {

namespace {

const QString kService = QStringLiteral("quarrow");

QString Key(const QString &account) { return QStringLiteral("imap:") + account; }

}  // namespace

void StoreImapPassword(QObject *context, const QString &account, const QString &password,
                       std::function<void(const QString &)> done) {
  auto *job = new QKeychain::WritePasswordJob(kService, context);
  job->setKey(Key(account));
  job->setTextData(password);
  QObject::connect(job, &QKeychain::Job::finished, context, [done](QKeychain::Job *j) {
    if (done) done(j->error() ? j->errorString() : QString());
  });
  job->start();
}

void ReadImapPassword(QObject *context, const QString &account,
                      std::function<void(std::optional<QString>, const QString &)> done) {
  auto *job = new QKeychain::ReadPasswordJob(kService, context);
  job->setKey(Key(account));
  QObject::connect(job, &QKeychain::Job::finished, context, [done](QKeychain::Job *j) {
    // A failed read gives no password, only the store's error text.
    if (j->error()) done(std::nullopt, j->errorString());
    else done(static_cast<QKeychain::ReadPasswordJob *>(j)->textData(), QString());
  });
  job->start();
}

void ForgetImapPassword(QObject *context, const QString &account) {
  auto *job = new QKeychain::DeletePasswordJob(kService, context);
  job->setKey(Key(account));
  job->start();
}

}  // namespace quarrow::ui
