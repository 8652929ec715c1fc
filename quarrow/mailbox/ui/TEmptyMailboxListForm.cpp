/*
 * Builds the start-up prompt entirely in code: a blue banner with a logo and a title above white
 * body texts, then two flat buttons. Each way out calls done: Search and Enter give Accepted,
 * while Continue and Escape give Rejected, so the caller only needs exec's result. The widgets
 * carry object names such as Panel1, Image1 and Label1 to Label5 so they can be found by name.
 */
#include "TEmptyMailboxListForm.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>

// Q_INIT_RESOURCE cannot be used inside a namespace, so it is wrapped in a file-level function. It
// must run before the logo's resource path is loaded.
static void InitLogoResource() { Q_INIT_RESOURCE(shell); }

namespace {

// pointDelta is added to the current size, so 5 turns a 9-point font into 14 points. The colour is
// set through the WindowText role, which a QLabel paints its text with.
QLabel *Text(const QString &text, QWidget *parent, int pointDelta = 0, bool bold = false,
             const QColor &colour = Qt::black) {
  auto *l = new QLabel(text, parent);
  l->setWordWrap(true);
  QFont f = l->font();
  f.setPointSize(f.pointSize() + pointDelta);
  f.setBold(bold);
  l->setFont(f);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, colour);
  l->setPalette(pal);
  return l;
}

// An auto-raised button looks flat until the pointer is over it.
QToolButton *FlatButton(const char *name, const QString &text, QWidget *parent) {
  auto *b = new QToolButton(parent);
  b->setObjectName(QLatin1String(name));
  b->setText(text);
  b->setAutoRaise(true);
  b->setCursor(Qt::PointingHandCursor);
  b->setMinimumSize(150, 34);
  QFont f = b->font();
  f.setBold(true);
  b->setFont(f);
  return b;
}

}  // namespace

TEmptyMailboxListForm::TEmptyMailboxListForm(QWidget *parent) : QDialog(parent) {
  InitLogoResource();
  setObjectName(QStringLiteral("EmptyMailboxListForm"));
  setWindowTitle(QStringLiteral("The list of mailboxes is empty"));
  // Only a title and a close button are shown, and the hint asks for a fixed-size frame.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);

  auto *outer = new QVBoxLayout(this);
  // The outer layout has no top or side margin, so the banner reaches the window's edges.
  outer->setContentsMargins(0, 0, 0, 12);
  outer->setSpacing(10);

  // The banner: logo and title.
  auto *banner = new QWidget(this);
  banner->setObjectName(QStringLiteral("Panel1"));
  banner->setAutoFillBackground(true);
  QPalette bannerPal = banner->palette();
  bannerPal.setColor(QPalette::Window, QColor(0x1F, 0x4E, 0x8C));
  banner->setPalette(bannerPal);
  auto *bannerLayout = new QHBoxLayout(banner);
  bannerLayout->setContentsMargins(16, 10, 16, 10);
  auto *logo = new QLabel(banner);
  logo->setObjectName(QStringLiteral("Image1"));
  logo->setPixmap(QPixmap(QStringLiteral(":/shell/images/logo.png")));
  bannerLayout->addWidget(logo);
  auto *titles = new QVBoxLayout;
  QLabel *title = Text(QStringLiteral("The list of mailboxes is empty"), banner, 5, true, Qt::white);
  title->setObjectName(QStringLiteral("Label1"));
  QLabel *clients = Text(QStringLiteral("Windows Mail, MS Outlook, MS Outlook Express, Thunderbird and Edudora."),
                         banner, 0, false, QColor(0xDD, 0xE8, 0xF5));
  clients->setObjectName(QStringLiteral("Label2"));
  titles->addWidget(title);
  titles->addWidget(clients);
  bannerLayout->addLayout(titles, 1);
  outer->addWidget(banner);

  auto *body = new QVBoxLayout;
  body->setContentsMargins(20, 4, 20, 4);
  body->setSpacing(10);
  const char *const texts[] = {
      "To work Quarrow 2 services such as emails backup and extract email addresses, need a list of mailboxes "
      "with whom he will work.",
      "If you use Quarrow first time, we strongly recommend searching Mailbox on your computer right now.",
      "You can find all the mailboxes on your computer right now pressing the 'Search' button, if it is not "
      "necessary press the 'Continue' button."};
  // Numbering starts at 3 because the banner already holds Label1 and Label2. The n == 4 test is
  // read before the increment, so only the second body text is bold.
  int n = 3;
  for (const char *t : texts) {
    QLabel *l = Text(QString::fromLatin1(t), this, 0, n == 4);
    l->setObjectName(QStringLiteral("Label%1").arg(n++));
    body->addWidget(l);
  }
  outer->addLayout(body);

  auto *buttons = new QHBoxLayout;
  buttons->setContentsMargins(20, 0, 20, 0);
  buttons->addStretch(1);
  SpeedButton1 = FlatButton("SpeedButton1", QStringLiteral("Search Mailboxes"), this);
  SpeedButton2 = FlatButton("SpeedButton2", QStringLiteral("Continue"), this);
  buttons->addWidget(SpeedButton1);
  buttons->addWidget(SpeedButton2);
  outer->addLayout(buttons);
  connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
  connect(SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });
  // Only the width is fixed; the height comes from the layout.
  setFixedWidth(520);
}

void TEmptyMailboxListForm::SpeedButton1Click() { done(QDialog::Accepted); }
void TEmptyMailboxListForm::SpeedButton2Click() { done(QDialog::Rejected); }

void TEmptyMailboxListForm::keyPressEvent(QKeyEvent *e) {
  // Return and Enter are handled here instead of going to QDialog's default-button handling, and
  // Escape goes to Continue instead of reject. Every other key goes to QDialog.
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    SpeedButton1Click();
    return;
  }
  if (e->key() == Qt::Key_Escape) {
    SpeedButton2Click();
    return;
  }
  QDialog::keyPressEvent(e);
}
