#pragma once

#include <QString>
#include <QStringList>
#include <vector>

// Something the listing left out, for the caller to log.
struct TAvisoListagem
{
    enum class TTipo {
        LacoDeLinks,    // a link leads back to a folder that contains it
        PastaRepetida,  // a link leads to a folder already listed
        NaoComum,       // FIFO, socket or device: never opened
        PastaIlegivel,  // a subfolder that cannot be read
    };
    TTipo Tipo = TTipo::NaoComum;
    QString Caminho; // raw bytes kept (TNomeBruto)
    QString Detalhe; // the system's reason, when there is one

    // The event-log text, the path printable.
    QString Mensagem() const;
    bool operator==(const TAvisoListagem &) const = default;
};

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
    // paths; names that are not valid UTF-8 keep their bytes (TNomeBruto).
    // Within a folder the entries go by name (so runs repeat), and each real
    // subfolder is listed where it comes in that order, depth first. Links to
    // folders are followed after the real folders of the tree, so a folder
    // reached both ways is listed under its own name; no real folder is
    // listed twice (a link loop ends there). Files that are not regular files
    // are left out. Whatever is left out goes to AAvisos (links, files not
    // regular that match the pattern, subfolders that cannot be read).
    // Throws EErroArquivo on an invalid pattern or when APasta is not an
    // existing folder.
    static QStringList Listar(const QString &APasta, const QString &APadrao, bool ASubpastas,
                             std::vector<TAvisoListagem> *AAvisos = nullptr);
    // Whether the file name ANome matches APadrao; throws EErroArquivo on an
    // invalid pattern.
    static bool Casa(const QString &ANome, const QString &APadrao);

    // The patterns of a folder's extension filter as a user types it and as
    // it is stored: pieces separated by ";", "," or blanks; a bare extension
    // ("pdf" or ".pdf") reads as "*.pdf"; repeated pieces count once. An
    // empty filter gives no pattern (every file). Throws EErroArquivo on a
    // piece that is not a valid pattern, after putting that piece, as typed,
    // into AInvalido. The settings window and the run read filters only
    // through this.
    static QStringList PadroesDoFiltro(const QString &AFiltro, QString *AInvalido = nullptr);
    // The same filter written back the one way the window shows and stores
    // it ("*.pdf;*.xml"); throws like PadroesDoFiltro.
    static QString NormalizarFiltro(const QString &AFiltro);
};
