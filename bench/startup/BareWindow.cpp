// SPDX-License-Identifier: GPL-3.0-or-later
// The yardstick for start-up: an empty Qt Widgets window, maximized, with Qt Multimedia linked
// in as the program has it, but nothing of it used.
#include <QApplication>
#include <QScreen>
#include <QSoundEffect>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Keeps the library a load-time dependency even where the linker drops unused ones.
    const char* multimedia = QSoundEffect::staticMetaObject.className();
    QWidget window;
    window.setWindowTitle(QString::fromLatin1(multimedia));
    // As the program does it: maximized where a window manager does it, the whole available
    // screen where none runs.
    if (QScreen* screen = window.screen())
        window.setGeometry(screen->availableGeometry());
    window.showMaximized();
    return QApplication::exec();
}
