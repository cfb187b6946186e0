#pragma once

#include <string>
#include <utility>
#include <vector>

// A small JSON value writer for the tools' --json output.
class JsonObject {
  public:
    JsonObject& Add(const std::string& key, const std::string& value);
    JsonObject& Add(const std::string& key, const char* value) {
        return Add(key, std::string(value));
    }
    JsonObject& Add(const std::string& key, long long value);
    JsonObject& Add(const std::string& key, int value) {
        return Add(key, static_cast<long long>(value));
    }
    JsonObject& Add(const std::string& key, double value);
    JsonObject& Add(const std::string& key, const std::vector<JsonObject>& array);
    JsonObject& AddNull(const std::string& key);
    // The members of other, after those already here.
    JsonObject& Append(const JsonObject& other);
    std::string Text() const;

    static std::string Quote(const std::string& text);

  private:
    std::vector<std::pair<std::string, std::string>> m_members;  // key, JSON text
};
