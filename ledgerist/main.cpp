// Ledgerist: the account administration program. With an option beginning "--" it runs on the
// command line without a display; otherwise it opens its window.
#include <QApplication>
#include <cstdlib>
#include <iostream>

#include "ledgerist/command_line.h"
#include "ledgerist/ledgerist_options.h"
#include "ledgerist/main_window.h"
#include "ledgerist/terminal.h"

int main(int argc, char** argv) {
  using namespace corvane::ledgerist;
  if (CommandLine::Wanted(argc, argv)) {
    StandardTerminal terminal;
    CommandLine commandLine(terminal, std::cout, std::cerr, LoadLedgeristOptions);
    return commandLine.Run(std::vector<std::string>(argv + 1, argv + argc));
  }

  // Without any display Qt would abort; point the administrator at the command line instead.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
    std::cerr << "Ledgerist: no display to open the window on; 'Ledgerist --help' shows the command line.\n";
    return kExitUsage;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Ledgerist"));
  MainWindow window;
  window.show();
  if (!window.start(LoadLedgeristOptions())) return 1;
  return app.exec();
}
