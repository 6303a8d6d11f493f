/*
 * Builds Steps and StepFailure; database_step sets db_path as well as subject, which is what
 * enables the database hints.
 */
#include "worker/main/fatal_step.hpp"

namespace lorvane {

Step setting_step(std::string name, std::string subject) {
  Step step;
  step.name = std::move(name);
  step.subject = std::move(subject);
  return step;
}

Step database_step(std::string name, const std::string& db_path, bool created_database) {
  Step step;
  step.name = std::move(name);
  step.subject = db_path;
  step.db_path = db_path;
  step.created_database = created_database;
  return step;
}

// The base is initialised first, so what() reads `step` before it is moved into m_step.
StepFailure::StepFailure(Step step, std::string message)
    : std::runtime_error(step.name + " (" + step.subject + "): " + message),
      m_step(std::move(step)),
      m_message(std::move(message)) {}

}  // namespace lorvane
