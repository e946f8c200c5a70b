// AboutDialog: the about box with the product line, the program's version and a legal notice.
#pragma once

#include <QDialog>

namespace corvane::ledgerist {

class AboutDialog : public QDialog {
  Q_OBJECT

 public:
  explicit AboutDialog(QWidget* parent = nullptr);
};

}  // namespace corvane::ledgerist
