/*
 * Builds the about dialog in code: a white, fixed-size window with the logo on the left, the
 * product name, the agreement notice and three links on the right, and one OK button below. OK,
 * Enter and Esc all end it with result 1. The object names given to its labels and button are what
 * the shared translation step looks up under the "AboutForm." prefix.
 */
#include "TAboutForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "LinkLabel.h"
#include "TMainForm.h"

using namespace quarrow::ui;

TAboutForm::TAboutForm(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AboutForm"));
  setWindowTitle(QStringLiteral("About Quarrow 2.6"));
  // A fixed-size dialog with only a title and a close button.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  // Without autoFillBackground the white Window colour set below would not be painted.
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);

  auto *Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setPixmap(QPixmap(QStringLiteral(":/shell/images/logo.png")));
  Image1->setAlignment(Qt::AlignTop);

  auto *Label1 = new QLabel(QStringLiteral("Quarrow 2.6"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setProperty("FixedText", true);  // the product's name and version
  QFont f = Label1->font();
  // Five points above the default size, and bold.
  f.setPointSizeF(f.pointSizeF() + 5);
  f.setBold(true);
  Label1->setFont(f);
  auto *Label2 = new QLabel(
      QStringLiteral("This program is protected by copyright law. By using it you accept the license agreement "
                     "that came with it. Copying or passing it on, whole or in part, without the agreement of "
                     "the maker is not allowed."),
      this);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label2->setWordWrap(true);
  // The minimum width keeps the wrapped notice from shrinking to a narrow column.
  Label2->setMinimumWidth(320);

  auto *Label3 = new LinkLabel(QStringLiteral("Label3"), QStringLiteral("Product home page"), this);
  connect(Label3, &LinkLabel::clicked, this, [] { OpenExternal(QUrl(TMainForm::HomePageUrl())); });
  auto *Label4 = new LinkLabel(QStringLiteral("Label4"), QStringLiteral("Maker's web site"), this);
  connect(Label4, &LinkLabel::clicked, this, [] { OpenExternal(QUrl(TMainForm::MakerUrl())); });
  auto *Label5 = new LinkLabel(QStringLiteral("Label5"), QStringLiteral("Write to support"), this);
  connect(Label5, &LinkLabel::clicked, this,
          [] { OpenExternal(QUrl(TMainForm::MakerUrl() + QStringLiteral("contact/"))); });
  for (LinkLabel *l : {Label3, Label4, Label5}) {
    QPalette p = l->palette();
    // Sets the link colour for WindowText in every colour group of the palette.
    p.setColor(QPalette::WindowText, QColor("#1d5bbf"));
    l->setPalette(p);
  }

  auto *Button1 = new QPushButton(QStringLiteral("OK"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setDefault(true);
  // Uses done(1) rather than accept(), the same as reject() below, so OK and Esc give the same
  // result.
  connect(Button1, &QPushButton::clicked, this, [this] { done(1); });

  auto *text = new QVBoxLayout;
  text->addWidget(Label1);
  text->addWidget(Label2);
  text->addSpacing(8);
  text->addWidget(Label3);
  text->addWidget(Label4);
  text->addWidget(Label5);
  auto *top = new QHBoxLayout;
  top->addWidget(Image1);
  top->addSpacing(12);
  top->addLayout(text, 1);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(Button1);
  auto *all = new QVBoxLayout(this);
  all->addLayout(top);
  all->addSpacing(8);
  all->addLayout(buttons);
  // SetFixedSize keeps the dialog at its layout's size hint, so it follows longer translated texts
  // but cannot be resized by the user.
  all->setSizeConstraint(QLayout::SetFixedSize);
}

// Esc closes with 1 as well, so callers cannot tell it apart from OK.
void TAboutForm::reject() { done(1); }
