// The Qt main window, headless: its layout and fonts, its keys, the open-file dialog, the
// dropping of a file, input that comes in during a run, and conversions through the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ConversionErrors.h"
#include "ConvertPages.h"
#include "MainForm.h"
#include "PageDataBuilder.h"
#include "WindowTexts.h"
#include "support/TempFolder.h"

namespace quimbalet::ui {
namespace {

using quimbalet::testsupport::ReadFile;
using quimbalet::testsupport::TempFolder;
using quimbalet::testsupport::WriteFile;

// The length goes along with the pointer because a string_view need not end in a null character.
// The bytes are read as UTF-8, as the Japanese window texts require.
QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
QString Q(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// For tests that need a form but not the outcome of a run: it does nothing and throws nothing.
void NoConversion(const std::filesystem::path&, const std::filesystem::path&) {}

// The wait matters because QApplication::focusWidget() is null until one of the application's
// windows is active, and many tests read it. The ASSERT in here leaves only this helper, so after
// a failed wait the calling test still goes on, with the failure recorded.
void ShowAndActivate(QWidget& form) {
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
}

// Lets pending events through, and waits for a button pressed by its access key: such a
// press shows the button down for a moment before it clicks.
void Settle(TForm1& form) {
    // The first pass delivers what is already posted, so that a press shows in isDown() before the
    // loop looks at it. The loop waits for at most 500 times 10 ms, about 5 seconds, and the last
    // pass delivers what the click itself posted.
    QApplication::processEvents();
    for (int i = 0; i < 500 && (form.Button1->isDown() || form.Button2->isDown()); ++i) QTest::qWait(10);
    QApplication::processEvents();
}

// Delivers a drag of `file` and its drop, as a file manager does.
void DropOn(QWidget& form, const std::filesystem::path& file) {
    // Both events hold only a pointer to this object. That works because sendEvent delivers before
    // it returns, so the data on the stack outlives the drag and the drop; posted events would
    // need data that lives longer.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(Q(file))});
    const QPoint at = form.rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &enter);
    // A refused drag ends the helper here, before the drop: a widget that turned the drag away is
    // never sent the drop by a file manager either.
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &drop);
}

// A window whose file dialog and boxes are scripted: it records instead of blocking.
class ScriptedForm : public TForm1 {
public:
    using TForm1::TForm1;

    // Counts the request and names no file, so a key that reaches Browse shows up as a number and
    // no dialog has to be answered.
    std::optional<std::filesystem::path> AskForPageDataFile(const std::filesystem::path&) override {
        ++browses;
        return std::nullopt;
    }
    // The state of the window is folded into the text. A box shown too early is recorded as "完了です
    // (window disabled)", so one comparison with the plain text checks both the wording and that
    // the window was enabled again.
    void ShowBox(std::string_view text, std::string_view, BoxIcon) override {
        boxes.push_back(std::string(text) + (isEnabled() ? "" : " (window disabled)"));
    }

    int browses = 0;
    std::vector<std::string> boxes;
};

// Folders beside each other: one with a settings file, one without.
class WindowFixture : public ::testing::Test {
protected:
    // Dropping with/zuv.dat enables Convert because zuv.ini lies beside it; dropping
    // without/zuv.dat leaves it disabled. The files are empty, since these tests turn on names and
    // places and not on page data.
    void SetUp() override {
        std::filesystem::create_directory(folder / "with");
        std::filesystem::create_directory(folder / "without");
        WriteFile(folder / "with" / "zuv.dat", "");
        WriteFile(folder / "with" / "zuv.ini", "");
        WriteFile(folder / "without" / "zuv.dat", "");
    }

    TempFolder folder;
};

TEST(MainFormLayout, WindowAndControlsStandWhereTheirTableSays) {
    TForm1 form(NoConversion, "quimbalet");
    ShowAndActivate(form);

    EXPECT_EQ(form.objectName(), "Form1");
    EXPECT_EQ(form.windowTitle(), Q(WindowCaption));
    // U+3000 is the ideographic space, hard to tell from an ordinary one in an editor, hence the
    // code. A caption with an ASCII space before the version fails here.
    EXPECT_TRUE(form.windowTitle().endsWith(QChar(0x3000) + QStringLiteral("1.00")));
    EXPECT_EQ(form.pos(), QPoint(WindowLeft, WindowTop));
    EXPECT_EQ(form.size(), QSize(ClientWidth, ClientHeight));
    EXPECT_EQ(form.minimumSize(), form.maximumSize()) << "the frame is fixed";
    const auto flags = form.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(form.backgroundRole(), QPalette::Button);
    EXPECT_TRUE(form.autoFillBackground());
    const auto iconSizes = form.windowIcon().availableSizes();
    for (int size : {16, 32, 48, 256}) EXPECT_TRUE(iconSizes.contains(QSize(size, size))) << size;

    // Widgets are looked up by object name, so each name in the table must also be the objectName
    // of its widget. Only buttons are held to the size in the table; for labels the position and
    // text count here, and the font test checks that the text fits.
    for (const auto& control : Controls) {
        SCOPED_TRACE(std::string(control.name));
        auto* widget = form.findChild<QWidget*>(Q(control.name));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->pos(), QPoint(control.left, control.top));
        if (control.kind == ControlKind::PushButton) {
            EXPECT_EQ(widget->size(), QSize(control.width, control.height));
            EXPECT_EQ(qobject_cast<QPushButton*>(widget)->text(), Q(control.text));
        } else {
            EXPECT_EQ(qobject_cast<QLabel*>(widget)->text(), Q(control.text));
        }
    }
    // The loop above finds widgets by name and never touches the form's own pointers. These lines
    // tie the two together, so that two swapped pointers would be noticed.
    EXPECT_EQ(form.Button1->objectName(), "Button1");
    EXPECT_EQ(form.Button2->objectName(), "Button2");
    EXPECT_EQ(form.Label3->objectName(), "Label3");
    EXPECT_FALSE(form.Button1->isEnabled()) << "Convert is disabled at start";
    EXPECT_TRUE(form.Button2->isEnabled());
    EXPECT_TRUE(form.Button2->isDefault());
    EXPECT_EQ(QApplication::focusWidget(), form.Button2) << "only Browse can be used at start";
}

TEST(MainFormLayout, TextsAreSetInAJapaneseGothicFaceAndNoneIsCut) {
    TForm1 form(NoConversion, "quimbalet");
    ShowAndActivate(form);
    EXPECT_EQ(form.font().family(), Q(FontFace));
    EXPECT_EQ(form.font().pixelSize(), FontPixelHeight);

    for (const auto& control : Controls) {
        SCOPED_TRACE(std::string(control.name));
        auto* widget = form.findChild<QWidget*>(Q(control.name));
        ASSERT_NE(widget, nullptr);
        // A QFont repeats the family that was asked for, even when the system has none such.
        // QFontInfo tells which face was really matched, so this is where an unwanted substitute
        // shows up, while the checks on form.font() above only cover the request.
        const QFontInfo face(widget->font());
        EXPECT_TRUE(JapaneseGothicFaces().contains(face.family())) << face.family().toStdString();
        EXPECT_EQ(face.pixelSize(), FontPixelHeight);
        EXPECT_FALSE(face.bold());

        const QFontMetrics metrics(widget->font());
        QString text = Q(control.text);
        // toUcs4 joins surrogate pairs, so a character beyond U+FFFF is looked up once as itself
        // and not as two halves that no font has.
        for (char32_t character : text.toUcs4())
            EXPECT_TRUE(metrics.inFontUcs4(character)) << "no glyph for U+" << std::hex << unsigned(character);
        if (control.kind == ControlKind::Label) {
            EXPECT_LE(metrics.horizontalAdvance(text), widget->width());
            EXPECT_LE(metrics.height(), widget->height());
            EXPECT_TRUE(form.rect().contains(widget->geometry())) << "the label leaves the window";
        } else {
            // The ampersand only marks the access key and is not painted, so it must not add to
            // the width. It is removed after the glyph check. Unlike a label, which may fill its
            // width exactly, a button's text must be narrower than the button.
            text.remove(QLatin1Char('&'));
            EXPECT_LT(metrics.horizontalAdvance(text), widget->width());
        }
    }
}

TEST(MainFormLifetime, ClosingTheWindowEndsTheMessageLoopWithStatus0) {
    TForm1 form(NoConversion, "quimbalet");
    ShowAndActivate(form);
    // A timer of 0 ms fires once exec() runs the loop. Closing the window directly at this point
    // would come before there is a loop to end, and exec() would then wait on.
    QTimer::singleShot(0, &form, &QWidget::close);
    // Should the close not end the loop, the test fails instead of hanging.
    QTimer stuck;
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [] { QApplication::exit(1); });
    // After 10 seconds the loop ends with status 1, which the check for 0 reports. The timer is
    // local, so it dies with the test and cannot end the loop of a later one.
    stuck.start(10000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(form.isVisible());
}

TEST_F(WindowFixture, KeysReachTheirCommands) {
    // The last two numbers are how often Browse and Convert must have run after the one key press;
    // the drop that enables Convert counts as neither.
    struct Case {
        const char* name;
        bool convertEnabled;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int browses, runs;
    };
    const Case cases[] = {
        {"Enter presses Browse, the default button", false, Qt::Key_Return, Qt::NoModifier, 1, 0},
        {"Alt+B presses Browse", false, Qt::Key_B, Qt::AltModifier, 1, 0},
        {"Alt+C does nothing while Convert is disabled", false, Qt::Key_C, Qt::AltModifier, 0, 0},
        {"Alt+C presses Convert once it is enabled", true, Qt::Key_C, Qt::AltModifier, 0, 1},
        {"Enter still presses Browse when Convert is enabled", true, Qt::Key_Return, Qt::NoModifier, 1, 0},
        {"Esc neither closes the window nor runs a command", true, Qt::Key_Escape, Qt::NoModifier, 0, 0},
    };
    // Each case gets a new form and a new counter, so focus, the enabled state and the counts of
    // one case cannot carry over into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int runs = 0;
        ScriptedForm form([&](const std::filesystem::path&, const std::filesystem::path&) { ++runs; }, "quimbalet");
        ShowAndActivate(form);
        if (c.convertEnabled) DropOn(form, folder / "with" / "zuv.dat");
        ASSERT_EQ(form.Button1->isEnabled(), c.convertEnabled);
        // The key goes to the widget that has the focus, as from a keyboard. Sent to a fixed
        // button, it would not show that Enter finds the default button by itself.
        QTest::keyClick(QApplication::focusWidget(), c.key, c.modifiers);
        // A press by access key clicks only after a short delay. Without the wait, Alt+C would be
        // counted as 0 runs although the click is still to come.
        Settle(form);
        EXPECT_EQ(form.browses, c.browses);
        EXPECT_EQ(runs, c.runs);
        EXPECT_TRUE(form.isVisible());
    }
}

TEST_F(WindowFixture, TabGoesFromConvertToBrowseAndBack) {
    ScriptedForm form(NoConversion, "quimbalet");
    ShowAndActivate(form);
    // Tab skips disabled widgets, so Convert has to be enabled before it can be a stop. With two
    // stops, Tab from Browse and Backtab from Convert both wrap around.
    DropOn(form, folder / "with" / "zuv.dat");
    form.Button1->setFocus();
    QTest::keyClick(form.Button1, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form.Button2);
    QTest::keyClick(form.Button2, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form.Button1);
    QTest::keyClick(form.Button1, Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), form.Button2);
}

TEST_F(WindowFixture, DroppedFileActsAsAConfirmedBrowse) {
    ScriptedForm form(NoConversion, "quimbalet");
    ShowAndActivate(form);
    DropOn(form, folder / "with" / "zuv.dat");
    EXPECT_TRUE(form.Button1->isEnabled());
    EXPECT_EQ(form.Logic().IniPath(), folder / "with" / "zuv.ini");
    // A second drop replaces the first choice completely: the new path is kept, but with no
    // settings file beside it Convert is disabled again.
    DropOn(form, folder / "without" / "zuv.dat");
    EXPECT_FALSE(form.Button1->isEnabled());
    EXPECT_EQ(form.Logic().DatPath(), folder / "without" / "zuv.dat");
    EXPECT_EQ(form.browses, 0) << "a drop opens no dialog";

    // Several files at once are no choice: the drag is refused.
    QMimeData two;
    // Both files exist and each could be dropped alone, so their number is the only ground for the
    // refusal.
    two.setUrls({QUrl::fromLocalFile(Q(folder / "with" / "zuv.dat")), QUrl::fromLocalFile(Q(folder / "with" / "zuv.ini"))});
    QDragEnterEvent enter(form.rect().center(), Qt::CopyAction, &two, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &enter);
    EXPECT_FALSE(enter.isAccepted());
}

// Clicks, keys and a close request that arrive while a run blocks the window wait in the
// queue; none of them may act once the window is enabled again.
TEST_F(WindowFixture, InputQueuedDuringARunIsDropped) {
    // The run needs the form, yet it is handed to the form's constructor. The pointer is therefore
    // captured by reference and set right after construction, before anything can start a run.
    ScriptedForm* window = nullptr;
    int runs = 0;
    ScriptedForm form(
        [&](const std::filesystem::path&, const std::filesystem::path&) {
            ++runs;
            EXPECT_FALSE(window->isEnabled());
            // Only the first run posts input. Should a queued click start another run, that one
            // returns here without posting again, so the test ends with runs at 2 and fails
            // instead of going round forever.
            if (runs > 1) return;
            // Events are posted, not sent, so they stay in the queue while the run goes on, like
            // real input during a blocking call. The queue takes ownership of each one, hence new
            // without delete. The buttons argument is the state after the event, so a release
            // carries NoButton.
            for (QWidget* button : {static_cast<QWidget*>(window->Button2), static_cast<QWidget*>(window->Button1)}) {
                const QPointF at = QRectF(button->rect()).center();
                const QPointF global = button->mapToGlobal(at);
                for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
                    QCoreApplication::postEvent(button, new QMouseEvent(type, at, global, Qt::LeftButton,
                                                                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                                                        Qt::NoModifier));
            }
            for (auto type : {QEvent::KeyPress, QEvent::KeyRelease}) {
                QCoreApplication::postEvent(window->Button2, new QKeyEvent(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" ")));
                QCoreApplication::postEvent(window->Button1, new QKeyEvent(type, Qt::Key_C, Qt::AltModifier, QStringLiteral("c")));
                QCoreApplication::postEvent(window->Button1, new QKeyEvent(type, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r")));
            }
            // The close request goes to the QWindow behind the form, which is where Qt delivers
            // one from the window system, and not straight to the widget. If it acted, the check
            // of isVisible() below would fail.
            QCoreApplication::postEvent(window->windowHandle(), new QCloseEvent);
        },
        "quimbalet");
    window = &form;
    ShowAndActivate(form);
    DropOn(form, folder / "with" / "zuv.dat");
    // Browse has the focus at the start. Moving it to Convert first is what gives the last check
    // its meaning: disabling the window takes the focus away, and it must come back to Convert and
    // not to Browse.
    form.Button1->setFocus();

    QTest::mouseClick(form.Button1, Qt::LeftButton);
    // The whole run happens inside the click above. Settle then delivers whatever is still queued,
    // so input that survived the run has its chance to act before the counts are read.
    Settle(form);

    EXPECT_EQ(runs, 1);
    EXPECT_EQ(form.browses, 0);
    EXPECT_EQ(form.boxes, std::vector<std::string>{"完了です"}) << "the window is enabled before the box";
    EXPECT_TRUE(form.isEnabled());
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(QApplication::focusWidget(), form.Button1) << "focus comes back to where it was";
}

// Answers the modal dialogs the window opens, as a user would: a file dialog through a script,
// message boxes by noting what they say and pressing OK.
class ModalAnswerer : public QObject {
public:
    struct Box {
        QString caption, text;
        QMessageBox::Icon icon;
        bool windowEnabled;
    };

    // The calls that open a dialog block in a nested event loop, and the timer fires inside that
    // loop, so no second thread is needed. The window is kept by reference and must outlive this
    // object; the tests declare the form first for that reason.
    explicit ModalAnswerer(QWidget& window) : window_(window) {
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::Answer);
        timer_.start();
    }

    // Used from front to back, one for each file dialog, and to be filled before the click that
    // opens it. A script must close its dialog: if it returns with the dialog open, the next tick
    // answers the same dialog with the next script, or reports a failure and rejects it when none
    // is left.
    std::deque<std::function<void(QFileDialog&)>> fileDialogScripts;
    std::vector<Box> boxes;

private:
    void Answer() {
        QWidget* modal = QApplication::activeModalWidget();
        // A script may run the event loop itself, as ListedNames does while it waits. A call that
        // arrives then and finds the same dialog stops here, so no second script starts on it; a
        // different modal on top is still answered.
        if (!modal || modal == answering_) return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            answering_ = box;
            // All is noted before OK is pressed, while the box is still up. In particular the
            // window's state is the one a user would see behind the box.
            boxes.push_back({box->windowTitle(), box->text(), box->icon(), window_.isEnabled()});
            box->button(QMessageBox::Ok)->click();
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            answering_ = dialog;
            if (fileDialogScripts.empty()) {
                ADD_FAILURE() << "an unexpected file dialog";
                dialog->reject();
            } else {
                // The script is taken out of the queue before it runs, so a nested call finds the
                // next one at the front and the running function is not destroyed under itself.
                auto script = std::move(fileDialogScripts.front());
                fileDialogScripts.pop_front();
                script(*dialog);
            }
        }
        answering_ = nullptr;
    }

    QWidget& window_;
    QTimer timer_;
    // A QPointer becomes null when its widget is destroyed, so a later dialog created at the same
    // address is not mistaken for the one being answered.
    QPointer<QWidget> answering_;
};

// The names the file dialog lists once its folder has been read.
QStringList ListedNames(QFileDialog& dialog, const QString& mustAppear) {
    // This is the object name inside Qt's own file dialog. Without such a view the result is
    // empty, and the caller then leaves out its checks of the listing.
    auto* view = dialog.findChild<QListView*>(QStringLiteral("listView"));
    if (!view) return {};
    QStringList names;
    // The folder is read in the background and rows arrive bit by bit, so the list is built anew
    // every 10 ms until the awaited name is there. After 500 rounds, about 5 seconds, it is
    // returned as it stands, and the caller's checks decide.
    for (int attempt = 0; attempt < 500 && !names.contains(mustAppear); ++attempt) {
        QTest::qWait(10);
        names.clear();
        const QModelIndex root = view->rootIndex();
        for (int row = 0; row < view->model()->rowCount(root); ++row)
            names << view->model()->index(row, 0, root).data().toString();
    }
    return names;
}

TEST(MainFormConversion, BrowseAndConvertThroughTheRealDialogAndBoxes) {
    TempFolder folder;
    pagedata::PageDataBuilder data;
    pagedata::Button button;
    button.texts = {"\x83\x81\x83\x82\x92\xa0", "C:\\Windows\\notepad.exe", "", "", "", "", "", ""};
    data.AddPage({"Bar", {button}, 0}).AddPage({"\x83\x63\x81\x5b\x83\x8b", {button, button}, 0});
    WriteFile(folder / "zuv.dat", data.Bytes());
    WriteFile(folder / "zuv.ini", "[Page]\r\nHorzBtnCount=6\r\n[Btnbar]\r\nVertBtnCount=1\r\n");
    WriteFile(folder / "README", "a name without a dot");
    std::filesystem::create_directory(folder / "out");
    const auto pagesPath = folder / "out" / "pages.wbx";

    // No program name is passed here, unlike in the other tests, so the error box further down
    // carries the executable's name as its caption.
    TForm1 form([&](const std::filesystem::path& dat, const std::filesystem::path& ini) { ConvertPagesTo(dat, ini, pagesPath); });
    ShowAndActivate(form);
    ModalAnswerer answerer(form);

    EXPECT_EQ(form.dlgOpen, nullptr) << "the open dialog is made at the first Browse, not at start";
    // The scripts are only stored here and run during the clicks on Browse below. That is why
    // form.dlgOpen, still null now, can be compared inside them.
    answerer.fileDialogScripts.push_back([&](QFileDialog& dialog) {
        EXPECT_EQ(&dialog, form.dlgOpen);
        const QStringList filters = dialog.nameFilters();
        ASSERT_EQ(filters.size(), 2);
        EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
        EXPECT_TRUE(dialog.isSizeGripEnabled()) << "the dialog can be resized";
        // The choices read as their labels, data files first and selected.
        if (auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
            ASSERT_EQ(types->count(), 2);
            EXPECT_EQ(types->itemText(0), Q(OpenFilters[0].label));
            EXPECT_EQ(types->itemText(1), Q(OpenFilters[1].label));
            EXPECT_EQ(types->currentIndex(), 0);
        }
        dialog.setDirectory(Q(folder.path()));
        const QStringList dataFiles = ListedNames(dialog, QStringLiteral("zuv.dat"));
        if (!dataFiles.isEmpty()) {
            EXPECT_TRUE(dataFiles.contains(QStringLiteral("zuv.dat")));
            EXPECT_FALSE(dataFiles.contains(QStringLiteral("zuv.ini")));
            EXPECT_FALSE(dataFiles.contains(QStringLiteral("README")));
            dialog.selectNameFilter(filters[1]);
            // README is the name to wait for because the data file filter hides it: its appearance
            // shows that the list has been refreshed for the new filter, which zuv.dat could not
            // show.
            const QStringList all = ListedNames(dialog, QStringLiteral("README"));
            EXPECT_TRUE(all.contains(QStringLiteral("README"))) << "all files include names without a dot";
            EXPECT_TRUE(all.contains(QStringLiteral("zuv.ini")));
        }
        // Typed as a user would: the dialog's own field has the focus.
        auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(QStringLiteral("zuv.dat"));
        // QFileDialog declares accept() protected, while it is public in QDialog. The call through
        // the base is virtual and still runs the file dialog's version, which resolves the typed
        // name against the folder set above.
        static_cast<QDialog&>(dialog).accept();
    });
    answerer.fileDialogScripts.push_back([&](QFileDialog& dialog) {
        EXPECT_EQ(&dialog, form.dlgOpen) << "the second Browse reuses the dialog";
        EXPECT_EQ(dialog.directory().absolutePath(), Q(folder.path()));
        EXPECT_EQ(dialog.selectedFiles(), QStringList{Q(folder / "zuv.dat")}) << "opens on the file chosen last";
        dialog.reject();
    });

    // The click returns only after the script has closed the dialog, so the result can be checked
    // on the next line.
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    EXPECT_TRUE(form.Button1->isEnabled());
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    EXPECT_TRUE(answerer.fileDialogScripts.empty());
    EXPECT_EQ(form.Logic().DatPath(), folder / "zuv.dat") << "cancel keeps the choice";
    ASSERT_TRUE(form.Button1->isEnabled());

    QTest::mouseClick(form.Button1, Qt::LeftButton);
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].caption, "Quimbalet");
    EXPECT_EQ(answerer.boxes[0].text, "完了です");
    EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::NoIcon);
    EXPECT_TRUE(answerer.boxes[0].windowEnabled);
    // The window hands the run the chosen paths: the page file is the one the core writes.
    const auto direct = folder / "out" / "direct.wbx";
    ConvertPagesTo(folder / "zuv.dat", folder / "zuv.ini", direct);
    EXPECT_EQ(ReadFile(pagesPath), ReadFile(direct));
    // value() throws if there is no file. Two failed reads could compare equal above, and so could
    // two files without content; this line and the section names rule out both.
    const std::string pages = ReadFile(pagesPath).value();
    for (const char* section : {"[FileInfo]", "[Static]", "[StaticButton0]", "[Page0]", "[Page0Button1]"})
        EXPECT_NE(pages.find(section), std::string::npos) << section;

    // The page data file is gone: the completion box, then the error report; the window goes on.
    std::filesystem::remove(folder / "zuv.dat");
    // Without this the box of the first run would be counted again and the total would be 3.
    answerer.boxes.clear();
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    ASSERT_EQ(answerer.boxes.size(), 2u);
    EXPECT_EQ(answerer.boxes[0].text, "完了です");
    EXPECT_EQ(answerer.boxes[1].caption, "quimbalet_qt_tests") << "the executable's name";
    EXPECT_EQ(answerer.boxes[1].text, QString::fromStdString(WithFullStop(FileOpenError(folder / "zuv.dat").what())));
    // The expected text above is built from the error class itself and would follow any change of
    // wording. This fixed ending does not: it pins the message and the single full stop after it.
    EXPECT_TRUE(answerer.boxes[1].text.endsWith(QStringLiteral("開けません.")));
    EXPECT_EQ(answerer.boxes[1].icon, QMessageBox::Critical);
    EXPECT_TRUE(answerer.boxes[1].windowEnabled);
    EXPECT_TRUE(form.isEnabled());
    EXPECT_TRUE(form.Button1->isEnabled()) << "a run leaves Convert as it was";
}

// zuv.ini dropped on the window lies beside itself, so Convert is offered; the run refuses it
// with the message that says to choose zuv.dat, after the completion box, and writes nothing.
TEST_F(WindowFixture, SettingsFileAsThePageDataGivesItsOwnMessage) {
    const auto pagesPath = folder / "pages.wbx";
    TForm1 form([&](const std::filesystem::path& dat, const std::filesystem::path& ini) { ConvertPagesTo(dat, ini, pagesPath); },
                "quimbalet");
    ShowAndActivate(form);
    ModalAnswerer answerer(form);
    DropOn(form, folder / "with" / "zuv.ini");
    ASSERT_TRUE(form.Button1->isEnabled());
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    // An ASSERT, since the lines below index the second box and must not run if it never came.
    ASSERT_EQ(answerer.boxes.size(), 2u);
    EXPECT_EQ(answerer.boxes[0].text, "完了です");
    EXPECT_EQ(answerer.boxes[1].text,
              QString::fromStdString(WithFullStop(SettingsAsPageDataError(folder / "with" / "zuv.ini").what())));
    EXPECT_TRUE(answerer.boxes[1].text.contains(QStringLiteral("zuv.dat を選んでください")));
    EXPECT_EQ(answerer.boxes[1].icon, QMessageBox::Critical);
    EXPECT_TRUE(form.isEnabled());
    EXPECT_FALSE(std::filesystem::exists(pagesPath));
}

}  // namespace
}  // namespace quimbalet::ui
