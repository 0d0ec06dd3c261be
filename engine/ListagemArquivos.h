#pragma once

#include <QString>
#include <QStringList>

// Files of a folder selected by a file-name pattern.
//
// Pattern: "*.*" takes every file, also names without a dot. Any other
// pattern is matched against the whole name: "*" is any run of characters,
// "?" exactly one, "[abc]" / "[a-z]" one character of a set ("!" or "^" right
// after "[" negates it; "]" right after that is a member). Letters compare
// ignoring case, accented ones included. An empty pattern, an unclosed "[" or
// a character that cannot be part of a file name (/ \ < > | " : and control
// characters) makes the pattern invalid.
class TListagemArquivos
{
public:
    // Files (not folders; hidden and system files included) of APasta, and of
    // every subfolder when ASubpastas, whose names match APadrao, as full
    // paths. Within a folder the entries go by name (so runs repeat), and each
    // subfolder is listed where it comes in that order, depth first. Symbolic
    // links to folders are not followed. Throws EErroArquivo on an invalid
    // pattern or when APasta is not an existing folder; a subfolder that
    // cannot be read is skipped.
    static QStringList Listar(const QString &APasta, const QString &APadrao, bool ASubpastas);
    // Whether the file name ANome matches APadrao; throws EErroArquivo on an
    // invalid pattern.
    static bool Casa(const QString &ANome, const QString &APadrao);
};
