/*
 * Parses an INI file into lines, looks values up in them and writes a single changed key back.
 * FromBytes notes the section, key and text of each line; the lookups read those notes, setValue
 * edits the list, and bytes joins it again. WriteProfileString runs these steps on a fresh read of
 * the file and hands the result to ReplaceFile, which swaps it in by rename. Load serves reading
 * only and accepts a link to a plain file, while both writing functions refuse links.
 */
#include "profile_ini.h"

#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

#include <cstdint>
#include <string>

#include "files.h"

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArray TrimBlanks(const QByteArray& text)
{
    int begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

bool SameName(const QByteArray& a, const QByteArray& b)
{
    // The sizes must be compared too: within the first three bytes alone, "Com" would equal
    // "Comm".
    return a.size() == b.size() && qstrnicmp(a.constData(), b.constData(), static_cast<uint>(a.size())) == 0;
}

QString ErrnoText()
{
    return QString::fromLocal8Bit(orv::files::last_error_text().c_str());
}

// Reads a regular file without following a link at its last name.
bool ReadRegular(const QString& path, qint64 maxBytes, QByteArray* out, orv::files::Status* st)
{
    out->clear();
    const orv::files::File file = orv::files::open_read_nofollow(QFile::encodeName(path).toStdString(), true);
    if (!file.is_open())
        return false;
    *st = orv::files::status(file);
    // Type and size come from the opened file, not from a second look at the path, so they
    // describe the very file that is read. On a refusal out stays empty.
    std::string bytes;
    if (!st->regular() || st->size > static_cast<std::uint64_t>(maxBytes) ||
        !orv::files::read_rest(file, static_cast<std::size_t>(maxBytes), bytes))
        return false;
    *out = QByteArray::fromStdString(bytes);
    return true;
}

}  // namespace

ProfileIni ProfileIni::FromBytes(const QByteArray& bytes)
{
    ProfileIni ini;
    ini.m_ok = true;
    if (bytes.isEmpty())
        return ini;
    ini.m_eol = bytes.contains("\r\n") || !bytes.contains('\n') ? QByteArray("\r\n") : QByteArray("\n");
    ini.m_finalEol = bytes.endsWith('\n');
    QList<QByteArray> texts = bytes.split('\n');
    if (ini.m_finalEol)
        texts.removeLast();
    QByteArray section;
    for (QByteArray& text : texts) {
        if (text.endsWith('\r'))
            text.chop(1);
        Line line;
        line.text = text;
        const QByteArray trimmed = TrimBlanks(text);
        if (trimmed.startsWith('[')) {
            const int close = trimmed.indexOf(']');
            // For "[Comm]" the bracket closes at 5, so mid(1, 4) gives "Comm"; without a closing
            // bracket the length -1 takes the rest of the line.
            section = TrimBlanks(trimmed.mid(1, close < 0 ? -1 : close - 1));
            line.header = true;
        } else if (!trimmed.startsWith(';')) {
            const int eq = trimmed.indexOf('=');
            if (eq > 0)
                line.key = TrimBlanks(trimmed.left(eq));
        }
        line.section = section;
        ini.m_lines.append(line);
    }
    return ini;
}

ProfileIni ProfileIni::Load(const QString& path, qint64 maxBytes)
{
    // Checked first: opening a planted FIFO would block.
    if (!QFileInfo(path).isFile())
        return ProfileIni();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxBytes)
        return ProfileIni();
    // One byte more than allowed is asked for, so a file that grew after the size check is noticed
    // and refused instead of being cut short.
    const QByteArray bytes = file.read(maxBytes + 1);
    if (bytes.size() > maxBytes)
        return ProfileIni();
    return FromBytes(bytes);
}

bool ProfileIni::hasAnySection() const
{
    for (const Line& line : m_lines)
        if (line.header)
            return true;
    return false;
}

bool ProfileIni::hasSection(const QByteArray& section) const
{
    for (const Line& line : m_lines)
        if (line.header && SameName(line.section, section))
            return true;
    return false;
}

std::optional<QByteArray> ProfileIni::value(const QByteArray& section, const QByteArray& key) const
{
    for (const Line& line : m_lines) {
        if (line.header || line.key.isEmpty() || !SameName(line.section, section) || !SameName(line.key, key))
            continue;
        // Only the first '=' separates, so "a=b=c" yields "b=c". Blanks inside the enclosing
        // quotes survive, as the trim comes before the quotes are removed.
        QByteArray v = TrimBlanks(line.text.mid(line.text.indexOf('=') + 1));
        if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"'))
            v = v.mid(1, v.size() - 2);
        return v;
    }
    return std::nullopt;
}

QByteArray ProfileIni::value(const QByteArray& section, const QByteArray& key, const QByteArray& fallback) const
{
    // A key that is present but empty returns empty, not the fallback.
    const auto v = value(section, key);
    return v ? *v : fallback;
}

QList<QByteArray> ProfileIni::sectionsWithKey(const QByteArray& key) const
{
    // One entry per key line: a key given twice in one section is listed twice, which ReadConfig
    // uses to refuse a repeated sign_key.
    QList<QByteArray> sections;
    for (const Line& line : m_lines)
        if (!line.key.isEmpty() && SameName(line.key, key))
            sections.append(line.section);
    return sections;
}

void ProfileIni::setValue(const QByteArray& section, const QByteArray& key, const QByteArray& value)
{
    int lastOfSection = -1;
    for (int i = 0; i < m_lines.size(); ++i) {
        Line& line = m_lines[i];
        if ((!line.header && line.section.isEmpty()) || !SameName(line.section, section))
            continue;
        if (!line.key.isEmpty() && SameName(line.key, key)) {
            // The key and the blanks around the '=' stay as they were written.
            int start = line.text.indexOf('=') + 1;
            while (start < line.text.size() && IsBlank(line.text[start]))
                ++start;
            line.text = line.text.left(start) + value;
            return;
        }
        // Blank lines do not move the mark, so a new key lands before the empty lines that part
        // two sections: after "[Comm]", "a=1", "" it goes in at index 2.
        if (line.header || !TrimBlanks(line.text).isEmpty())
            lastOfSection = i;
    }
    Line added;
    added.section = section;
    added.key = key;
    added.text = key + "=" + value;
    if (lastOfSection >= 0) {
        m_lines.insert(lastOfSection + 1, added);
        return;
    }
    Line header;
    header.section = section;
    header.header = true;
    header.text = "[" + section + "]";
    m_lines.append(header);
    m_lines.append(added);
    m_finalEol = true;
}

QByteArray ProfileIni::bytes() const
{
    QByteArray out;
    for (int i = 0; i < m_lines.size(); ++i) {
        out += m_lines[i].text;
        if (i + 1 < m_lines.size() || m_finalEol)
            out += m_eol;
    }
    return out;
}

QString DecodeGbk(const QByteArray& bytes)
{
    static QTextCodec* const codec = QTextCodec::codecForName("GBK");
    return codec->toUnicode(bytes);
}

QByteArray EncodeGbk(const QString& text)
{
    static QTextCodec* const codec = QTextCodec::codecForName("GBK");
    return codec->fromUnicode(text);
}

bool WriteProfileString(const QString& path, const QByteArray& section, const QByteArray& key,
                        const QByteArray& value, QString* why)
{
    QByteArray bytes;
    orv::files::Status st;
    if (!ReadRegular(path, 1 << 20, &bytes, &st)) {
        *why = QStringLiteral("%1 is missing, a link, not a plain file or too large").arg(path);
        return false;
    }
    ProfileIni ini = ProfileIni::FromBytes(bytes);
    if (!ini.hasAnySection()) {
        *why = QStringLiteral("%1 holds no section").arg(path);
        return false;
    }
    // Must be asked for explicitly: a rename over the file needs write access to the directory,
    // not to the file, and would succeed on a read-only one.
    if ((st.mode & 0200) == 0) {  // no write bit for the owner
        *why = QStringLiteral("%1 is read-only").arg(path);
        return false;
    }
    ini.setValue(section, key, value);
    return ReplaceFile(path, ini.bytes(), why);
}

bool ReplaceFile(const QString& path, const QByteArray& content, QString* why, unsigned newMode)
{
    const std::string native = QFile::encodeName(path).toStdString();
    const orv::files::Status st = orv::files::link_status(native);
    const bool exists = st.exists();
    // With a second hard link, the rename would change only this name and leave the old content
    // under the other.
    if (exists && (!st.regular() || st.links != 1)) {
        *why = QStringLiteral("%1 is a link or not a plain file; it is left alone").arg(path);
        return false;
    }
    std::string temp;
    // Beside the target means on the same file system, which rename requires in order to swap the
    // name in one step.
    orv::files::File file = orv::files::create_temp_beside(native, temp);
    if (!file.is_open()) {
        *why = QStringLiteral("no new file beside %1: %2").arg(path, ErrnoText());
        return false;
    }
    bool ok = orv::files::set_mode(file, exists ? st.mode : newMode);
    // As root, the fresh file would otherwise belong to root and could lock out the former owner;
    // a failure here is ignored and the write goes on.
    if (ok && exists && orv::files::running_as_root())
        (void)orv::files::set_owner(file, st.owner, st.group);
    const std::string_view bytes(content.constData(), static_cast<std::size_t>(content.size()));
    // Synced before the rename, so that a crash does not leave the name pointing at content that
    // never reached the disk.
    ok = ok && orv::files::write_all(file, bytes) && orv::files::sync(file);
    // close stands first in the expression so that it runs even after a failed step.
    ok = file.close() && ok;
    ok = ok && orv::files::rename_path(temp, native);
    if (!ok) {
        *why = QStringLiteral("%1 could not be written: %2").arg(path, ErrnoText());
        orv::files::remove_file(temp);
    }
    return ok;
}
