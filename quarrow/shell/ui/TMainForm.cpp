/*
 * Builds the fixed-size launcher window: a header and footer picture, three panels (view
 * mailboxes, backup, extract addresses) and a link bar, all placed and wired in FormCreate. One
 * panel is current at a time, marked by a "tag" property of 1 on its background. Hovering, the
 * arrow keys and SelectPanel move that mark, and SetPanelPicturesFromTags redraws the backgrounds
 * from it. Panel links, Enter and double clicks all go through RunPanelLink, which calls the
 * matching hook from Hooks(), and UpdateLinks disables any link whose hook is unset. Translate and
 * LayoutLinkBar redo captions and positions, and the first activation runs the action named on the
 * command line.
 */
#include "TMainForm.h"

#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QUrl>

#include "Forms.h"
#include "Help.h"
#include "LinkLabel.h"
#include "Localization.h"
#include "QuarrowApplication.h"
#include "TAboutForm.h"
#include "TSettingsForm.h"
#include "UpdateChecker.h"
#include "keyvalue.h"
#include "site.h"
#include "startup.h"

using namespace quarrow::ui;

namespace {
constexpr int kWidth = 640;
constexpr int kHeight = 500;
constexpr int kPanelX = 20;
// Panel i sits at y = 94 + 120 * i, so the three panels span 94-204, 214-324 and 334-444, above
// the 40-pixel footer that starts at 460.
constexpr int kPanelTop = 94;
constexpr int kPanelStep = 120;
constexpr int kPanelWidth = 600;
constexpr int kPanelHeight = 110;
constexpr int kLinkBarY = 10;
const QColor kTitleColor("#173a7a");
const QColor kTextColor("#333a45");
const QColor kHintColor("#7a8394");
const QColor kLinkColor("#1d5bbf");
// The fixed width of the link column; labels in it wrap, and FitCaptions sets their height for
// this width.
constexpr int kLinkColumnWidth = 130;

// Loads ":/shell/images/<name>.png" from the shell's resources, e.g. Picture("logo") reads
// :/shell/images/logo.png.
QPixmap Picture(const char *name) { return QPixmap(QStringLiteral(":/shell/images/%1.png").arg(QLatin1String(name))); }
}  // namespace

TMainForm::TMainForm(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("Quarrow"));
  setFixedSize(kWidth, kHeight);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor("#f6f7fa"));
  setPalette(pal);
  FormCreate();
}

// pointDelta is added to the label's default point size, so -2 gives a label two points smaller;
// the colour goes into WindowText for all colour groups.
QLabel *TMainForm::Text(const char *name, const QString &text, QWidget *parent, int pointDelta, bool bold,
                        QColor color) {
  auto *l = new QLabel(text, parent);
  l->setObjectName(QLatin1String(name));
  QFont f = l->font();
  f.setPointSizeF(f.pointSizeF() + pointDelta);
  f.setBold(bold);
  l->setFont(f);
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, color);
  l->setPalette(p);
  return l;
}

// Places a link directly on the window at (x, y) and sizes it to its text; the link bar's entries
// get their real positions later from LayoutLinkBar.
LinkLabel *TMainForm::Link(const char *name, const QString &text, int x, int y, bool bold) {
  auto *l = new LinkLabel(QLatin1String(name), text, this);
  QFont f = l->font();
  f.setBold(bold);
  l->setFont(f);
  l->move(x, y);
  l->adjustSize();
  return l;
}

void TMainForm::FormCreate() {
  // Backgrounds and the pictures of the current and the other panels.
  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setPixmap(Picture("header"));
  Image1->setGeometry(0, 0, kWidth, 80);
  Image7 = new QLabel(this);
  Image7->setObjectName(QStringLiteral("Image7"));
  Image7->setPixmap(Picture("footer"));
  Image7->setGeometry(0, kHeight - 40, kWidth, 40);
  StayImage = new QLabel(this);
  StayImage->setObjectName(QStringLiteral("StayImage"));
  StayImage->setPixmap(Picture("stay"));
  // The two hidden labels only hold the current and non-current backgrounds;
  // SetPanelPicturesFromTags copies their pixmaps onto the panels.
  StayImage->hide();
  NonStayImage = new QLabel(this);
  NonStayImage->setObjectName(QStringLiteral("NonStayImage"));
  NonStayImage->setPixmap(Picture("nonstay"));
  NonStayImage->hide();

  Image2 = new LinkLabel(QStringLiteral("Image2"), QString(), this);
  Image2->setPixmap(Picture("logo"));
  Image2->setGeometry(12, 8, 64, 64);
  // The logo is a link to the maker's site.
  connect(Image2, &LinkLabel::clicked, this, [] { OpenExternal(QUrl(MakerUrl())); });

  struct PanelText {
    const char *image, *title, *text, *hint, *link;
    QString titleText, bodyText, hintText, linkText;
  };
  // For each panel, the object names of its background, title, text, hint and link, which are the
  // keys used for translation, and their English texts.
  const PanelText panels[kPanels] = {
      {"BGImage1", "Label13", "Label14", "Label24", "Label5", QStringLiteral("View a emails inside mailbox files"),
       QStringLiteral("View emails inside mailbox files (.DBX, .PST, .MBX and other formats). Pleas click on 'View' to "
                      "open viewer windows. "),
       QStringLiteral("click here to view mailboxes content"), QStringLiteral("Mailbox manager")},
      {"BGImage2", "Label1", "Label2", "Label4", "Label3", QStringLiteral("Bakcup copy of emails from mailboxes files"),
       QStringLiteral("Backup copy of emails from mailboxes files of MS Outlook, MS Outlook Express, Thunderbird and "
                      "Eudora. Please, click on 'Backup'  to start backup process right now.  "),
       QStringLiteral("click here to start backup"), QStringLiteral("Backup")},
      {"BGImage3", "Label6", "Label16", "Label25", "Label17", QStringLiteral("Extract email addresses"),
       QStringLiteral("Extract email addresses from mailbox files of MS Outlook, MS Outlook Express, Thunderbird and "
                      "Eudora. The extracted addresses can be choising and filtering before saving to text or data "
                      "base file. Please, click 'Extract' to start extration process."),
       QStringLiteral("click here to extract email addresses"), QStringLiteral("Extract")},
  };
  QMap<QString, QLabel *> byName;
  // Link colour is set only for the Active and Inactive groups, so a disabled panel link keeps the
  // palette's disabled colour and shows grey.
  auto linkFont = [](QLabel *l) {
    QFont f = l->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() + 1);
    l->setFont(f);
    l->setWordWrap(true);
    QPalette p = l->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive}) p.setColor(group, QPalette::WindowText, kLinkColor);
    l->setPalette(p);
  };
  for (int i = 0; i < kPanels; ++i) {
    const PanelText &t = panels[i];
    QLabel *bg = new QLabel(this);
    bg->setObjectName(QLatin1String(t.image));
    bg->setGeometry(kPanelX, kPanelTop + i * kPanelStep, kPanelWidth, kPanelHeight);
    // The first panel starts as the current one.
    bg->setProperty("tag", i == 0 ? 1 : 0);
    bg->setMouseTracking(true);
    // The window filters the panel's mouse moves and double clicks in eventFilter.
    bg->installEventFilter(this);
    BGImage[i] = bg;
    auto *icon = new QLabel(bg);
    icon->setPixmap(Picture(i == 0 ? "panel1" : i == 1 ? "panel2" : "panel3"));
    icon->setFixedSize(64, 64);
    QLabel *title = Text(t.title, t.titleText, bg, 1, true, kTitleColor);
    QLabel *body = Text(t.text, t.bodyText, bg, -1, false, kTextColor);
    body->setWordWrap(true);
    body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    body->setMouseTracking(true);
    body->installEventFilter(this);
    Description[i] = body;
    QLabel *hint = Text(t.hint, t.hintText, bg, -2, false, kHintColor);
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto *link = new LinkLabel(QLatin1String(t.link), t.linkText, bg);
    linkFont(link);
    FirstLink[i] = link;
    // Clicks go through RunGuarded. i is captured by value, and the inner [&] only borrows it for
    // the length of the call.
    connect(link, &LinkLabel::clicked, this, [this, i] { RunGuarded([&] { RunPanelLink(i); }); });
    // Collected by object name so that the list of translated labels below can be built from
    // names.
    byName[t.title] = title;
    byName[t.text] = body;
    byName[t.hint] = hint;
    byName[t.link] = link;

    // Picture | title and text | links and hint; the texts wrap as translations need.
    auto *grid = new QGridLayout(bg);
    grid->setContentsMargins(16, 8, 12, 6);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(2);
    // Column 0 holds the icon over all three rows, column 1 the title in row 0 and the text in
    // rows 1-2, and column 2 the link, the extra link and the hint. Column 1 takes the spare width
    // and row 2 the spare height.
    grid->addWidget(icon, 0, 0, 3, 1, Qt::AlignVCenter);
    grid->addWidget(title, 0, 1);
    grid->addWidget(body, 1, 1, 2, 1);
    auto *links = new QVBoxLayout;
    links->setSpacing(4);
    links->addWidget(link);
    if (i == 2) {
      // Only the extraction panel has a second link, for web extraction.
      Label7 = new LinkLabel(QStringLiteral("Label7"), QStringLiteral("Web"), bg);
      linkFont(Label7);
      links->addWidget(Label7);
      byName[QStringLiteral("Label7")] = Label7;
    }
    links->addWidget(hint);
    links->addStretch();
    grid->addLayout(links, 0, 2, 3, 1);
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(2, kLinkColumnWidth);
    grid->setRowStretch(2, 1);
    // These labels have a fixed width in the link column, and FitCaptions gives them the height
    // their wrapped text needs.
    for (QLabel *l : {static_cast<QLabel *>(link), hint}) {
      l->setFixedWidth(kLinkColumnWidth);
      wrapped_.append(l);
    }
    if (Label7) {
      Label7->setFixedWidth(kLinkColumnWidth);
      wrapped_.append(Label7);
    }
  }
  // Connected after the loop because Label7 exists only once the third panel is built.
  connect(Label7, &LinkLabel::clicked, this, [] {
    if (Hooks().StartWebExtraction) Hooks().StartWebExtraction();
  });

  // The link bar (laid out from the right) and the other links.
  QLabel *Label9 = Link("Label9", QStringLiteral("About"), 0, kLinkBarY);
  QLabel *Label18 = new QLabel(QStringLiteral("|"), this);
  Label18->setObjectName(QStringLiteral("Label18"));
  QLabel *Label19 = Link("Label19", QStringLiteral("Help"), 0, kLinkBarY);
  QLabel *Label20 = new QLabel(QStringLiteral("|"), this);
  Label20->setObjectName(QStringLiteral("Label20"));
  QLabel *Label21 = Link("Label21", QStringLiteral("Settings"), 0, kLinkBarY);
  // Listed left to right; LayoutLinkBar places them starting from the last one and moving left.
  LinkBar = {Label9, Label18, Label19, Label20, Label21};
  for (QLabel *l : LinkBar) {
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, Qt::white);
    l->setPalette(p);
  }
  Label22 = Link("Label22", QStringLiteral("Visit product Home Page "), 90, 52);
  {
    QPalette p = Label22->palette();
    p.setColor(QPalette::WindowText, QColor("#ffcf8a"));
    Label22->setPalette(p);
  }
  // Close sits on the footer; FitCaptions sets its position once its size is known.
  Label23 = Link("Label23", QStringLiteral("Close"), 0, 0, true);
  for (QLabel *l : {Label9, Label18, Label19, Label20, Label21, Label22, Label23}) byName[l->objectName()] = l;

  connect(static_cast<LinkLabel *>(Label9), &LinkLabel::clicked, this, [] {
    if (AppForms().AboutForm) AppForms().AboutForm->exec();
  });
  connect(static_cast<LinkLabel *>(Label19), &LinkLabel::clicked, this, [this] { OpenHelp(this, objectName()); });
  connect(static_cast<LinkLabel *>(Label22), &LinkLabel::clicked, this, [] { OpenExternal(QUrl(HomePageUrl())); });
  // Clicking Close closes the window the same way Esc does, and closeEvent then emits Closed.
  connect(static_cast<LinkLabel *>(Label23), &LinkLabel::clicked, this, &QWidget::close);

  SettingsAction = new QAction(QStringLiteral("Settings"), this);
  SettingsAction->setObjectName(QStringLiteral("SettingsAction"));
  // Settings is opened through this action, and Label21's click triggers the same action.
  connect(SettingsAction, &QAction::triggered, this, [] {
    RunGuarded([] {
      if (AppForms().SettingsForm) AppForms().SettingsForm->exec();
    });
  });
  connect(static_cast<LinkLabel *>(Label21), &LinkLabel::clicked, SettingsAction, &QAction::trigger);
  GetUpdateAction = new QAction(QStringLiteral("GetUpdate"), this);
  GetUpdateAction->setObjectName(QStringLiteral("GetUpdateAction"));
  connect(GetUpdateAction, &QAction::triggered, this, [] {
    if (Hooks().GetUpdate) Hooks().GetUpdate();
  });
  addAction(SettingsAction);
  addAction(GetUpdateAction);
  // The update checker is a child of this window; ConnectForms binds the update hooks to it.
  Browser = new UpdateChecker(this);

  // Mouse moves over the header and footer go to eventFilter, which clears every link underline.
  for (QLabel *bgImage : {Image1, Image7}) {
    bgImage->setMouseTracking(true);
    bgImage->installEventFilter(this);
  }
  // These are the labels that Translate handles under "MainForm."; each name must be a key of
  // byName.
  static const char *const kTranslated[] = {"Label1",  "Label2",  "Label3",  "Label4",  "Label5",  "Label6",
                                            "Label7",  "Label9",  "Label13", "Label14", "Label16", "Label17",
                                            "Label18", "Label19", "Label20", "Label21", "Label22", "Label23",
                                            "Label24", "Label25"};
  for (const char *name : kTranslated) translated_.append(byName.value(QLatin1String(name)));

  // Runs in this order: panel pictures from the initial tags, then label heights and the footer
  // link's position, then link bar positions. Last come the link states from the hooks as they are
  // at this moment; ConnectForms calls UpdateLinks again once it has filled the hooks.
  SetPanelPicturesFromTags();
  FitCaptions();
  LayoutLinkBar();
  UpdateLinks();
}

void TMainForm::FitCaptions() {
  // Each wrapped label gets at least the height its text needs at 130 pixels wide, so captions
  // that wrap to more lines after translation are not cut off.
  for (QLabel *l : wrapped_) l->setMinimumHeight(l->heightForWidth(kLinkColumnWidth));
  Label22->adjustSize();
  Label23->adjustSize();
  // Right-aligns Close 20 pixels from the window's edge and centres it in the 40-pixel footer:
  // with a height of 16 it lands at y = 460 + 12 = 472.
  Label23->move(kWidth - 20 - Label23->width(), kHeight - 40 + (40 - Label23->height()) / 2);
}

QString TMainForm::HomePageUrl() { return QString::fromLatin1(quarrow::kHomePageUrl); }
QString TMainForm::MakerUrl() { return QString::fromLatin1(quarrow::kMakerSiteUrl); }

void TMainForm::LayoutLinkBar() {
  // Works right to left: the last entry ends 20 pixels from the right edge, and each earlier one
  // ends 8 pixels left of the next. With width 640 and text widths 40, 4, 30, 4, 50, Settings goes
  // to 570, the separator to 558, Help to 520, the separator to 508 and About to 460.
  int x = width();
  for (int i = static_cast<int>(LinkBar.size()) - 1; i >= 0; --i) {
    QLabel *l = LinkBar[static_cast<size_t>(i)];
    // The width comes from the text's advance rather than the label's current size, so the bar
    // follows translated captions.
    int w = l->fontMetrics().horizontalAdvance(l->text());
    int left = (i == static_cast<int>(LinkBar.size()) - 1) ? width() - w - 20 : x - 8 - w;
    l->setGeometry(left, kLinkBarY, w, l->sizeHint().height());
    x = left;
  }
}

void TMainForm::UpdateLinks() {
  // A link whose hook is empty is disabled, and so is greyed and ignores clicks.
  FirstLink[0]->setEnabled(static_cast<bool>(Hooks().ShowMailboxManager));
  FirstLink[1]->setEnabled(static_cast<bool>(Hooks().StartBackup));
  FirstLink[2]->setEnabled(static_cast<bool>(Hooks().ShowExtractAddresses));
  Label7->setEnabled(static_cast<bool>(Hooks().StartWebExtraction));
  GetUpdateAction->setEnabled(static_cast<bool>(Hooks().GetUpdate));
}

int TMainForm::CurrentPanel() const {
  // The first background tagged 1 is current; when none is tagged, panel 0 is reported.
  for (int i = 0; i < kPanels; ++i)
    if (BGImage[i]->property("tag").toInt() == 1) return i;
  return 0;
}

void TMainForm::SetPanelPicturesFromTags() {
  for (QLabel *bg : BGImage)
    bg->setPixmap(bg->property("tag").toInt() == 1 ? StayImage->pixmap() : NonStayImage->pixmap());
}

void TMainForm::SelectPanel(int index) {
  // For an index from 0 to 2 exactly one tag is 1 afterwards; any other index leaves none tagged,
  // and CurrentPanel then reports 0.
  for (int i = 0; i < kPanels; ++i) BGImage[i]->setProperty("tag", i == index ? 1 : 0);
  SetPanelPicturesFromTags();
}

void TMainForm::RunPanelLink(int panel) {
  const FormHooks &h = Hooks();
  // Panel 0 shows the mailbox manager, panel 1 starts the backup, and any other index opens the
  // extraction window; an unset hook does nothing.
  const std::function<void()> &run = panel == 0 ? h.ShowMailboxManager : panel == 1 ? h.StartBackup : h.ShowExtractAddresses;
  if (run) run();
}

void TMainForm::keyPressEvent(QKeyEvent *e) {
  switch (e->key()) {
    case Qt::Key_Down:
      // Wraps around: from the last panel Down goes to (2 + 1) % 3 = 0, and from the first panel
      // Up goes to (0 + 3 - 1) % 3 = 2.
      SelectPanel((CurrentPanel() + 1) % kPanels);
      break;
    case Qt::Key_Up:
      SelectPanel((CurrentPanel() + kPanels - 1) % kPanels);
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      RunPanelLink(CurrentPanel());
      break;
    case Qt::Key_Escape:
      close();
      break;
    default:
      // Other keys go to QWidget and return without being accepted here.
      QWidget::keyPressEvent(e);
      return;
  }
  e->accept();
}

void TMainForm::closeEvent(QCloseEvent *e) {
  QWidget::closeEvent(e);
  emit Closed();
}

bool TMainForm::event(QEvent *e) {
  // activated_ limits this to the first activation; later activations do nothing here.
  if (e->type() == QEvent::WindowActivate && !activated_) {
    activated_ = true;
    FormActivate();
  }
  return QWidget::event(e);
}

void TMainForm::FormActivate() {
  const std::string &arg = quarrow::FirstArgument();
  // Only one action runs: the web-extraction switch wins over address extraction, and either
  // switch wins over a mailbox argument.
  if (arg == quarrow::kWebExtractSwitch && Hooks().StartWebExtraction) Hooks().StartWebExtraction();
  else if (arg == quarrow::kAddrExtractSwitch && Hooks().StartAddressExtraction) Hooks().StartAddressExtraction();
  else if (!quarrow::MailboxArgument().empty() && Hooks().ViewMailbox) Hooks().ViewMailbox(quarrow::MailboxArgument());
}

bool TMainForm::eventFilter(QObject *watched, QEvent *e) {
  if (e->type() == QEvent::MouseMove) {
    if (watched == Image1 || watched == Image7) LinkLabel::ClearUnderlines(this);
    for (int i = 0; i < kPanels; ++i) {
      if (watched == BGImage[i] || watched == Description[i]) {
        // Moving over a panel's background clears underlines, while moving over its text does not.
        // Both make that panel current, and SelectPanel runs only when the panel actually changes.
        if (watched == BGImage[i]) LinkLabel::ClearUnderlines(this);
        if (CurrentPanel() != i) SelectPanel(i);
      }
    }
  } else if (e->type() == QEvent::MouseButtonDblClick) {
    // Double-clicking a panel's background runs that panel's link.
    for (int i = 0; i < kPanels; ++i)
      if (watched == BGImage[i]) RunPanelLink(i);
  }
  // The filter never consumes events; they go on to the watched label.
  return QWidget::eventFilter(watched, e);
}

void TMainForm::Translate() {
  for (QLabel *l : translated_) TranslateCaption("MainForm.", l);
  for (QAction *a : {SettingsAction, GetUpdateAction}) TranslateAction("MainForm.", a, ActionCaption::NoDefault);
  // Heights and the Close position are refitted because translated texts change size; the link bar
  // is redone by its own translation step.
  FitCaptions();
}
