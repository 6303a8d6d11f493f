#include "worker/store/transaction.hpp"

namespace lorvane::store {

Transaction::Transaction(Connection& con, TransactionStart start) : m_con(con) {
  m_con.execute(start == TransactionStart::immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

void Transaction::commit() {
  m_con.execute("COMMIT");
  m_committed = true;
}

Transaction::~Transaction() {
  if (m_committed || !m_con.in_transaction()) {
    return;
  }
  try {
    m_con.execute("ROLLBACK");
  } catch (...) {
    // Closing the connection discards what the roll-back could not.
  }
}

}  // namespace lorvane::store
