#pragma once

#include <QByteArray>
#include <QString>

// File names as the file system gives them, kept byte for byte inside a
// QString. Linux names are bytes, usually UTF-8; a name written by an old
// Windows tool or through a share mounted with the wrong character set holds
// bytes that are not valid UTF-8 (Latin-1 "ç" is the single byte 0xE7), and
// the usual conversion turns them into U+FFFD, so the file can no longer be
// opened or stored under its own name.
//
// Here every byte that is not part of a valid UTF-8 sequence becomes the lone
// surrogate U+DC80 + (byte - 0x80), which no valid name can produce, and goes
// back to the same byte: DeBytes and ParaBytes are exact inverses.
class TNomeBruto
{
public:
    static QString DeBytes(const QByteArray &ABytes);
    static QByteArray ParaBytes(const QString &ANome);
    // Whether ANome holds bytes that were not valid UTF-8.
    static bool TemBytesBrutos(const QString &ANome);
    // Whether ANome is text that converts to UTF-8 without loss: no lone
    // surrogate at all.
    static bool Utf8Valido(const QString &ANome);
    // Whether every character of ANome is text or a kept byte, so that
    // ParaBytes gives its exact bytes (a lone surrogate that is not a kept
    // byte has no byte form).
    static bool Representavel(const QString &ANome);
    // ANome for log entries and messages: each kept byte written as "\xE7",
    // any other lone surrogate as "\uDABC".
    static QString ParaExibir(const QString &ANome);
};
