// The owner of one transaction on a connection: a deferred "BEGIN" when it is
// made ("BEGIN IMMEDIATE" when asked for, taking the write lock at once, for
// a transaction that reads and then writes what it read: the operator
// tools'), "COMMIT" when `commit()` is called, and "ROLLBACK" when it goes while
// still open (a failure left the commit unreached, or the commit itself
// failed). Each of the worker's transactions (the claim, the results, the
// re-queue or failure record) is one of these; the store's statements never
// begin or end one themselves.
//
// The constructor and `commit()` throw the database's own failure
// (SQLite::Exception, a std::runtime_error). The roll-back never throws: a
// failure of it is ignored, and closing the connection discards whatever it
// left. A transaction that SQLite already ended on its own (after some
// I/O failures) is not rolled back twice.
//
// Borrows the connection, which must outlive it. Neither copied nor moved:
// it belongs to the scope that draws the transaction's boundary.
#pragma once

#include "worker/store/connection.hpp"

namespace lorvane::store {

enum class TransactionStart { deferred, immediate };

class Transaction {
 public:
  explicit Transaction(Connection& con, TransactionStart start = TransactionStart::deferred);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // "COMMIT". On failure the transaction stays open until the destructor
  // rolls it back.
  void commit();

 private:
  Connection& m_con;
  bool m_committed = false;
};

}  // namespace lorvane::store
