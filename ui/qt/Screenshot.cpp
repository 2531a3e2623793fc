// quimbalet-screenshot: renders the real main window offscreen into a PNG for the
// documentation, under a title bar drawn by the widget style from the window's own caption,
// icon and frame buttons.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionTitleBar>

#include <cstdio>

#include "MainForm.h"

// Shows the form once without entering an event loop, grabs its client area, then paints title bar
// and client into one image with a one-pixel edge. Exit status is 2 for a wrong argument count, 1
// when the PNG cannot be written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: quimbalet-screenshot OUTPUT.png\n");
        return 2;
    }
    // Must precede QApplication, which picks its platform plugin when constructed; no display is
    // then needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A count of 1 hides the output path from Qt's option parsing, while argv[1] stays readable
    // for the save.
    int qtArgc = 1;
    QApplication application(qtArgc, argv);

    quimbalet::ui::TForm1 form([](const std::filesystem::path&, const std::filesystem::path&) {});
    form.show();
    // Delivers the pending show and layout events before the grab.
    QApplication::processEvents();
    const QPixmap client = form.grab();

    QStyleOptionTitleBar titleBar;
    titleBar.initFrom(&form);
    titleBar.text = form.windowTitle();
    titleBar.icon = form.windowIcon();
    titleBar.titleBarFlags = form.windowFlags();
    titleBar.titleBarState = Qt::WindowActive;
    // Drawn as active whatever focus state initFrom copied.
    titleBar.state |= QStyle::State_Active;
    titleBar.subControls = QStyle::SC_TitleBarLabel | QStyle::SC_TitleBarSysMenu | QStyle::SC_TitleBarCloseButton;
    const int titleHeight = form.style()->pixelMetric(QStyle::PM_TitleBarHeight, &titleBar, &form);
    const int border = 1;
    titleBar.rect = QRect(border, border, client.width(), titleHeight);

    // A 300 by 100 client under a 24-pixel title gives 302 by 126, with the client starting at y =
    // 25.
    QImage image(client.width() + 2 * border, titleHeight + client.height() + 2 * border, QImage::Format_ARGB32);
    image.fill(form.palette().color(QPalette::Shadow));
    QPainter painter(&image);
    form.style()->drawComplexControl(QStyle::CC_TitleBar, &titleBar, &painter, &form);
    painter.drawPixmap(border, border + titleHeight, client);
    painter.end();

    if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "quimbalet-screenshot: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
