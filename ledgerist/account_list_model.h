// AccountListModel: the listed accounts as a five-column table for the main window's view.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <vector>

#include "ledgerist/account_record.h"

namespace corvane::ledgerist {

class AccountListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit AccountListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  const std::vector<AccountRecord>& Records() const { return records_; }
  const AccountRecord& Record(int row) const { return records_[static_cast<size_t>(row)]; }

  void SetRecords(std::vector<AccountRecord> records);
  void Append(AccountRecord record);
  // Puts record in row's place (an edited account keeps its position).
  void Replace(int row, AccountRecord record);
  void Remove(int row);
  // Ascending by the column, without regard to case.
  void SortBy(AccountColumn column);

 private:
  std::vector<AccountRecord> records_;
  QIcon accountIcon_;
};

}  // namespace corvane::ledgerist
