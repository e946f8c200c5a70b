// The program's pictures, drawn at run time so that the program carries no image files: the
// window icon (a ledger) and the icon of every listed account (a person).
#pragma once

#include <QIcon>

namespace corvane::ledgerist {

QIcon LedgeristIcon();
QIcon AccountIcon();

}  // namespace corvane::ledgerist
