/*
 * Builds a fixed-size about box with the icon at 64 by 64 pixels on the left and, beside it, a
 * column holding the product line in bold at 1.3 times the default point size, the version line
 * and a translated notice; one OK button below closes it.
 */
#include "ledgerist/about_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ledgerist/ledgerist_icons.h"
#include "ledgerist/messages.h"

namespace corvane::ledgerist {

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("About"));
  auto* picture = new QLabel(this);
  picture->setPixmap(LedgeristIcon().pixmap(64, 64));
  // Top alignment keeps the icon level with the product line when the text column is taller.
  picture->setAlignment(Qt::AlignTop);

  auto* product = new QLabel(QString::fromLatin1(kProductLine), this);
  QFont bold = product->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.3);
  product->setFont(bold);
  auto* version = new QLabel(QString::fromLatin1(kVersionLine), this);
  auto* notice = new QLabel(tr("Account administration for Corvane Server.\n"
                               "Copyright \u00a9 Talbrook. All rights reserved."),
                            this);

  auto* texts = new QVBoxLayout;
  texts->addWidget(product);
  texts->addWidget(version);
  texts->addSpacing(8);
  texts->addWidget(notice);
  // The stretch takes any spare height below the notice, so the texts stay at the top.
  texts->addStretch();
  auto* top = new QHBoxLayout;
  top->addWidget(picture);
  top->addSpacing(12);
  top->addLayout(texts);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(buttons);
  // SetFixedSize pins the dialog to its layout's size hint, so the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace corvane::ledgerist
