// SPDX-License-Identifier: GPL-3.0-or-later
// What main() does before any window: the terminal commands on the real standard streams, under
// a QCoreApplication only.
#include "CommandLine.h"

#include <QCoreApplication>

int main(int argc, char* argv[]) {
    const vzp::Result<vzp::Options> options =
        vzp::parseCommandLine(vzp::commandLineArguments(argc, argv));
    if (options && options->opensWindow())
        return 99;
    QCoreApplication app(argc, argv);
    vzp::StandardConsole console;
    return vzp::runTerminalCommand(options, console);
}
