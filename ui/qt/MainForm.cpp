// The main window on Qt: lays out the controls from the shared window tables and hands every
// command to the window logic.
#include "MainForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include "WindowTexts.h"
#include "platform/FileSystem.h"

namespace quimbalet::ui {

namespace {

QString Text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The dropped file, when the drag carries exactly one local file.
std::optional<QString> DroppedFile(const QMimeData* data) {
    if (!data || !data->hasUrls()) return std::nullopt;
    const auto urls = data->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile()) return std::nullopt;
    return urls.front().toLocalFile();
}

std::filesystem::path ToPath(const QString& file) {
    return std::filesystem::path(QFile::encodeName(file).toStdString());
}

// A Qt name filter, "label (patterns)". Qt's "*.*" wants a dot in the name, while the all-files
// choice must also list names without one, so it becomes "*".
QString NameFilter(const FileFilter& filter) {
    const QString pattern = filter.pattern == "*.*" ? QStringLiteral("*") : Text(filter.pattern);
    return Text(filter.label) + QStringLiteral(" (") + pattern + QStringLiteral(")");
}

}  // namespace

QStringList JapaneseGothicFaces() {
    return {
        QStringLiteral("MS PGothic"),         QStringLiteral("IPAPGothic"),   QStringLiteral("IPAexGothic"),
        QStringLiteral("VL PGothic"),         QStringLiteral("TakaoPGothic"), QStringLiteral("Noto Sans CJK JP"),
        QStringLiteral("Source Han Sans JP"), QStringLiteral("IPAGothic"),    QStringLiteral("TakaoGothic"),
        QStringLiteral("VL Gothic"),
    };
}

QFont WindowFont() {
    const QString face = Text(FontFace);
    QFont::insertSubstitutions(face, JapaneseGothicFaces());
    QFont font(face);
    font.setPixelSize(FontPixelHeight);
    font.setWeight(QFont::Normal);
    font.setStyle(QFont::StyleNormal);
    return font;
}

QIcon ProgramIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/quimbalet-%1.png").arg(size), QSize(size, size));
    return icon;
}

std::string TForm1::DefaultApplicationTitle() { return ApplicationTitle(ExecutablePath()); }

TForm1::TForm1(ConvertFunction convert, std::string applicationTitle, QWidget* parent)
    : QDialog(parent), logic_(*this, std::move(convert), std::move(applicationTitle)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(Text(WindowCaption));
    setWindowIcon(ProgramIcon());
    // A plain top-level window with a fixed frame and only the close box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(ClientWidth, ClientHeight);
    move(WindowLeft, WindowTop);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    setFont(WindowFont());
    setAcceptDrops(true);

    CreateControls();
    logic_.Start();
}

TForm1::~TForm1() = default;

void TForm1::CreateControls() {
    for (const auto& control : Controls) {
        QWidget* widget = nullptr;
        if (control.kind == ControlKind::Label) {
            auto* label = new QLabel(Text(control.text), this);
            label->setTextFormat(Qt::PlainText);
            label->move(control.left, control.top);
            // The given widths are one font's measure of the texts; with any other font a label
            // of that width would cut its last characters, so each label fits its own text.
            label->adjustSize();
            widget = label;
        } else {
            auto* button = new QPushButton(Text(control.text), this);
            button->setGeometry(control.left, control.top, control.width, control.height);
            widget = button;
        }
        widget->setObjectName(Text(control.name));
    }
    Label1 = findChild<QLabel*>(QStringLiteral("Label1"));
    Label2 = findChild<QLabel*>(QStringLiteral("Label2"));
    Label3 = findChild<QLabel*>(QStringLiteral("Label3"));
    Button1 = findChild<QPushButton*>(QStringLiteral("Button1"));
    Button2 = findChild<QPushButton*>(QStringLiteral("Button2"));

    for (std::size_t i = 1; i < TabOrder.size(); ++i)
        setTabOrder(findChild<QWidget*>(Text(TabOrder[i - 1])), findChild<QWidget*>(Text(TabOrder[i])));
    findChild<QPushButton*>(Text(DefaultButton))->setDefault(true);

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
}

void TForm1::CreateOpenDialog() {
    // Made at the first Browse, not with the window: building a file dialog would be the
    // dearest step of the window's start-up.
    if (dlgOpen) return;
    dlgOpen = new QFileDialog(this);
    dlgOpen->setObjectName(QStringLiteral("dlgOpen"));
    dlgOpen->setFileMode(QFileDialog::ExistingFile);
    dlgOpen->setAcceptMode(QFileDialog::AcceptOpen);
    // The labels alone, as the choices read; the patterns stay behind them.
    dlgOpen->setOption(QFileDialog::HideNameFilterDetails);
    QStringList filters;
    for (const auto& filter : OpenFilters) filters << NameFilter(filter);
    dlgOpen->setNameFilters(filters);
    dlgOpen->selectNameFilter(filters.front());
    dlgOpen->setSizeGripEnabled(true);
}

void TForm1::Button1Click() { logic_.Convert(); }

void TForm1::Button2Click() { logic_.Browse(); }

void TForm1::EnableConvert(bool enabled) { Button1->setEnabled(enabled); }

void TForm1::EnableWindow(bool enabled) {
    if (!enabled) {
        focusBeforeRun_ = QApplication::focusWidget();
        setEnabled(false);
        return;
    }
    // Clicks and keys that came in during the run still wait in the queues. Deliver them while
    // the window is disabled, so that they are dropped instead of starting a command afterwards.
    QGuiApplication::sync();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    setEnabled(true);
    if (focusBeforeRun_ && focusBeforeRun_->isEnabled()) focusBeforeRun_->setFocus(Qt::OtherFocusReason);
    focusBeforeRun_.clear();
}

std::optional<std::filesystem::path> TForm1::AskForPageDataFile(const std::filesystem::path& lastChoice) {
    CreateOpenDialog();
    if (!lastChoice.empty()) dlgOpen->selectFile(QFile::decodeName(QByteArray::fromStdString(lastChoice.string())));
    if (dlgOpen->exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dlgOpen->selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    return ToPath(files.front());
}

void TForm1::ShowBox(std::string_view text, std::string_view caption, BoxIcon icon) {
    const QMessageBox::Icon shown = icon == BoxIcon::Error         ? QMessageBox::Critical
                                    : icon == BoxIcon::Information ? QMessageBox::Information
                                                                   : QMessageBox::NoIcon;
    QMessageBox box(shown, Text(caption), Text(text), QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void TForm1::keyPressEvent(QKeyEvent* event) {
    // A dialog closes on Esc; this window closes only by its close box.
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TForm1::closeEvent(QCloseEvent* event) {
    // A close request that came in during a run is input to a disabled window, too.
    if (!isEnabled()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (DroppedFile(event->mimeData())) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
    if (auto file = DroppedFile(event->mimeData())) {
        event->acceptProposedAction();
        logic_.DropFile(ToPath(*file));
    }
}

}  // namespace quimbalet::ui
