// Ledgerist: the account administration program. With an option beginning "--" it runs on the
// command line without a display; otherwise it opens its window.
#include <QApplication>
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

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Ledgerist"));
  MainWindow window;
  window.show();
  if (!window.start(LoadLedgeristOptions())) return 1;
  return app.exec();
}
