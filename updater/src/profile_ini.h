// Internal header: the updater's INI files read and written as the desk's
// profile functions do. Sections and keys match without regard to ASCII
// case; of two equal keys in a section the first counts; a value is the
// bytes after the first '=', blanks trimmed, and loses one pair of double
// quotes that encloses it whole; nothing else (comma, semicolon, backslash,
// non-ASCII bytes) means anything. A write changes the one key's line and
// keeps every other line, comment and unknown line byte for byte.
//
// Thread contract: a ProfileIni is a plain value; the file functions are
// safe from any thread but do not lock the file against other writers.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class ProfileIni {
public:
    // A file that cannot be read (missing, a directory, over maxBytes) is an
    // empty profile; ok() then says false.
    static ProfileIni Load(const QString& path, qint64 maxBytes = 1 << 20);
    static ProfileIni FromBytes(const QByteArray& bytes);

    bool ok() const { return m_ok; }
    bool hasAnySection() const;
    bool hasSection(const QByteArray& section) const;
    std::optional<QByteArray> value(const QByteArray& section, const QByteArray& key) const;
    QByteArray value(const QByteArray& section, const QByteArray& key, const QByteArray& fallback) const;
    // The sections in which key appears; an empty name stands for keys
    // written before the first section.
    QList<QByteArray> sectionsWithKey(const QByteArray& key) const;

    // Changes the first such key in place, or adds it at the end of its
    // section, or adds the section at the end of the file.
    void setValue(const QByteArray& section, const QByteArray& key, const QByteArray& value);
    QByteArray bytes() const;

private:
    struct Line {
        QByteArray text;  // without its line end
        QByteArray section;  // the section it belongs to ("" before the first)
        QByteArray key;      // empty for a line that holds no key
        bool header = false;
    };
    QList<Line> m_lines;
    QByteArray m_eol = "\r\n";
    bool m_finalEol = true;
    bool m_ok = false;
};

QString DecodeGbk(const QByteArray& bytes);
QByteArray EncodeGbk(const QString& text);

// Sets one key of an existing INI file and changes nothing else. Never
// creates the file, and leaves a file that holds no section alone. Refuses a file that is a link (symbolic, or a name of a
// file with more than one), not a regular file, or not writable by its
// owner; why then gets the reason.
bool WriteProfileString(const QString& path, const QByteArray& section, const QByteArray& key,
                        const QByteArray& value, QString* why);

// Puts content at path through a fresh file of its own beside it, renamed
// into place: the old file is replaced whole or not at all, and no file
// another name points at is ever written. A path that is a symbolic link or
// a file with more than one link is refused; a new file gets mode newMode,
// a replaced one keeps its mode.
bool ReplaceFile(const QString& path, const QByteArray& content, QString* why, unsigned newMode = 0644);
