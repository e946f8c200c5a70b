/*
 * Presents a vector of AccountRecord to Qt views as a flat table, with one row per record and one
 * column per AccountColumn. Every change goes through the model's own methods, which wrap the edit
 * in Qt's matching begin/end calls or emit dataChanged, so attached views never see records_ out
 * of step with their rows. Texts are converted from the locale's eight-bit encoding, and the icon
 * is shown only in the first column.
 */
#include "ledgerist/account_list_model.h"

#include "ledgerist/account_list.h"
#include "ledgerist/ledgerist_icons.h"
#include "ledgerist/messages.h"

namespace corvane::ledgerist {

AccountListModel::AccountListModel(QObject* parent) : QAbstractTableModel(parent), accountIcon_(AccountIcon()) {}

int AccountListModel::rowCount(const QModelIndex& parent) const {
  // Only the invisible root has rows. A valid parent is an item, and items have no children in a
  // flat table.
  return parent.isValid() ? 0 : static_cast<int>(records_.size());
}

int AccountListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kAccountColumnCount; }

QVariant AccountListModel::data(const QModelIndex& index, int role) const {
  // The row check stops an index that outlived a removal or reset from reading past records_.
  if (!index.isValid() || index.row() >= rowCount()) return QVariant();
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
    return QString::fromLocal8Bit(ColumnText(Record(index.row()), static_cast<AccountColumn>(index.column())));
  if (role == Qt::DecorationRole && index.column() == 0) return accountIcon_;
  return QVariant();
}

QVariant AccountListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kAccountColumnCount)
    return QVariant();
  // Column titles are converted as Latin-1 text, unlike the record texts.
  return QString::fromLatin1(ColumnTitle(static_cast<AccountColumn>(section)));
}

void AccountListModel::SetRecords(std::vector<AccountRecord> records) {
  beginResetModel();
  records_ = std::move(records);
  endResetModel();
}

void AccountListModel::Append(AccountRecord record) {
  // The new row's number is the count before push_back, because beginInsertRows must see the model
  // as it was before the insertion.
  int row = rowCount();
  beginInsertRows(QModelIndex(), row, row);
  records_.push_back(std::move(record));
  endInsertRows();
}

void AccountListModel::Replace(int row, AccountRecord record) {
  // row must be in range. Only the texts change, so the row count stays the same and views just
  // repaint the whole row.
  records_[static_cast<size_t>(row)] = std::move(record);
  emit dataChanged(index(row, 0), index(row, kAccountColumnCount - 1));
}

void AccountListModel::Remove(int row) {
  beginRemoveRows(QModelIndex(), row, row);
  // row must be in range; beginRemoveRows has to run before the erase so views still see the old
  // row.
  records_.erase(records_.begin() + row);
  endRemoveRows();
}

void AccountListModel::SortBy(AccountColumn column) {
  // A reset rather than a layout change: the window selects the first row afterwards anyway.
  beginResetModel();
  SortAccounts(records_, column);
  endResetModel();
}

}  // namespace corvane::ledgerist
