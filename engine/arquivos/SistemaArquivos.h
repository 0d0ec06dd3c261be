#pragma once

#include <QByteArray>
#include <QString>

// The file-system operations the engine needs to keep its working files
// private and never act on a file it did not mean to: identity of files,
// exclusive creation without following links, the per-user working folder.
// Platform parts: SistemaArquivos_linux.cpp / SistemaArquivos_win.cpp.
// Failures throw EErroArquivo with the system's error text.
class TSistemaArquivos
{
public:
    // The per-user default working folder (not created here).
    static QString PastaTrabalhoPadrao();
    // Creates AFolder (with its parents) as a folder only its owner can
    // enter, or tightens an existing one; refuses a link or a folder of
    // another user.
    static void PrepararPastaPrivada(const QString &APasta);
    // True when other users may create, rename or delete entries in APasta
    // (writable by group or others and without the sticky bit).
    static bool AbertaParaOutros(const QString &APasta);

    // Identity of the file or folder at ACaminho (links followed): device and
    // file number; empty when nothing is there.
    static QString Identidade(const QString &ACaminho);
    // Whether the two paths name the same file: by identity when both exist,
    // otherwise by their canonical folders and names.
    static bool MesmoArquivo(const QString &A, const QString &B);
    // The device (volume) holding ACaminho, or its nearest existing parent
    // folder when it is not there yet: two paths with the same answer share
    // one disk. Empty when it cannot be told.
    static QString Dispositivo(const QString &ACaminho);

    // Creates a new empty file readable only by its owner; fails when the
    // name exists (a planted link included).
    static void CriarArquivoNovo(const QString &ACaminho);
    // Removes the entry ACaminho when it is a file or a link (the link
    // itself, never its target); true when nothing is left there.
    static bool RemoverEntrada(const QString &ACaminho);
    // Renames AOrigem to ADestino, replacing ADestino.
    static void Renomear(const QString &AOrigem, const QString &ADestino);
    // Appends ALinha and a line break to a small owner-only file, created
    // when missing, never through a link, and flushed to disk.
    static void AnexarLinha(const QString &ACaminho, const QByteArray &ALinha);
};
