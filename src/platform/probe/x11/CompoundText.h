#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tendelo {

// Decodes a COMPOUND_TEXT property value (ISO 2022 as X clients send it: Latin-1 by default,
// ISO 8859 parts, the Chinese, Japanese and Korean 94x94 sets, and UTF-8 segments). Nothing when
// the text holds a set or a sequence that we cannot read: a title we cannot read matches nothing.
std::optional<QString> decodeCompoundText(const QByteArray& bytes);

} // namespace tendelo
