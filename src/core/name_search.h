#pragma once

#include "core/utf8_text.h"

#include <QByteArray>
#include <QString>

#include <string>
#include <string_view>

// The one matching of every search over names (the snapshot browser's, the
// list of changes between two snapshots): a name matches when it holds the
// typed text, case aside. Both sides are folded by appendFolded, byte for
// byte, so a reader that keeps names folded already can search its own copy
// for folded().
class NameSearch {
public:
    explicit NameSearch(const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        appendFolded(m_needle,
                     std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    }

    // Nothing typed: every name matches.
    bool isEmpty() const { return m_needle.empty(); }
    // The text case-folded, as UTF-8.
    const std::string& folded() const { return m_needle; }

    // name as UTF-8 bytes.
    bool matches(std::string_view name) const {
        if (m_needle.empty())
            return true;
        m_scratch.clear();
        appendFolded(m_scratch, name);
        return m_scratch.find(m_needle) != std::string::npos;
    }

private:
    std::string m_needle;
    mutable std::string m_scratch; // reused for each name
};
