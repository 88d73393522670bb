// The program's trace (ZELQ_TRACE): one JSON object a line, read again on every look.
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "zelq/program_support.h"

namespace zelq::testing::program {

inline std::vector<QJsonObject> TraceEvents(const std::filesystem::path& file) {
  std::vector<QJsonObject> events;
  std::istringstream lines(ReadAll(file));
  for (std::string line; std::getline(lines, line);) {
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line));
    if (document.isObject()) events.push_back(document.object());
  }
  return events;
}

}  // namespace zelq::testing::program
