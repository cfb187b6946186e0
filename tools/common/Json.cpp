#include "tools/common/Json.h"

#include <cmath>
#include <cstdio>

std::string JsonObject::Quote(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    // Texts come from the target and may hold any byte:
                    // keep the output valid ASCII JSON.
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

JsonObject& JsonObject::Add(const std::string& key, const std::string& value) {
    m_members.emplace_back(key, Quote(value));
    return *this;
}

JsonObject& JsonObject::Add(const std::string& key, long long value) {
    m_members.emplace_back(key, std::to_string(value));
    return *this;
}

JsonObject& JsonObject::Add(const std::string& key, double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", std::isfinite(value) ? value : 0.0);
    m_members.emplace_back(key, text);
    return *this;
}

JsonObject& JsonObject::Add(const std::string& key, const std::vector<JsonObject>& array) {
    std::string text = "[";
    for (std::size_t i = 0; i < array.size(); ++i) {
        text += (i != 0 ? "," : "") + array[i].Text();
    }
    m_members.emplace_back(key, text + "]");
    return *this;
}

JsonObject& JsonObject::AddNull(const std::string& key) {
    m_members.emplace_back(key, "null");
    return *this;
}

JsonObject& JsonObject::Append(const JsonObject& other) {
    m_members.insert(m_members.end(), other.m_members.begin(), other.m_members.end());
    return *this;
}

std::string JsonObject::Text() const {
    std::string text = "{";
    for (std::size_t i = 0; i < m_members.size(); ++i) {
        text += (i != 0 ? "," : "") + Quote(m_members[i].first) + ":" + m_members[i].second;
    }
    return text + "}";
}
