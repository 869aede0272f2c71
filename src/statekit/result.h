#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>
#include <utility>

// What a call that can fail hands back (the store, the credential store, the
// engine, the timers, the services): its value, or why there is none in words
// a person can read. A failure may carry an empty text where the tool said
// nothing worth showing (a run stopped on purpose). Where more than "it went
// well" or "it failed" matters, a call answers with a small typed outcome
// instead (RepositoryOpening, CredentialStore::Answer).
template <typename T> class Result {
public:
    static Result success(T value) { return Result(std::move(value)); }
    static Result failure(QString error) { return Result(std::nullopt, std::move(error)); }

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
    // Only for a result that is ok().
    const T& value() const& {
        Q_ASSERT(ok());
        return *m_value;
    }
    T& value() & {
        Q_ASSERT(ok());
        return *m_value;
    }
    T&& value() && {
        Q_ASSERT(ok());
        return std::move(*m_value);
    }
    const T* operator->() const { return &value(); }
    T* operator->() { return &value(); }
    const QString& error() const { return m_error; }

private:
    explicit Result(std::optional<T> value, QString error = {})
        : m_value(std::move(value)), m_error(std::move(error)) {}
    std::optional<T> m_value;
    QString m_error;
};

template <> class Result<void> {
public:
    static Result success() { return Result(true, {}); }
    static Result failure(QString error) { return Result(false, std::move(error)); }

    bool ok() const { return m_ok; }
    explicit operator bool() const { return m_ok; }
    const QString& error() const { return m_error; }

private:
    Result(bool ok, QString error) : m_ok(ok), m_error(std::move(error)) {}
    bool m_ok;
    QString m_error;
};
