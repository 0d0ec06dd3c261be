#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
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

// The files of a listing, kept compact for folders of hundreds of thousands
// of files: the path of each folder once, and for each file the index of its
// folder and its name, the names one after the other in one block of text.
class TListaArquivos
{
public:
    qsizetype size() const { return qsizetype(FPastaDe.size()); }
    bool isEmpty() const { return FPastaDe.empty(); }
    // The full path of file AIndice: its folder and its name.
    QString Caminho(qsizetype AIndice) const;
    // The folder of file AIndice, ending in "/".
    const QString &Pasta(qsizetype AIndice) const { return FPastas[FPastaDe[size_t(AIndice)]]; }
    // Valid until the list changes.
    QStringView Nome(qsizetype AIndice) const;
    QStringList Caminhos() const;
    // Adds the file ANome of the folder APasta (ending in "/"). Files of one
    // folder come together: the folder is stored once for them.
    void Adicionar(const QString &APasta, QStringView ANome);
    // Keeps only the files for which AFica(index) is true, in their order.
    template <typename TFica> void Filtrar(TFica &&AFica)
    {
        TListaArquivos Nova;
        for (qsizetype I = 0; I < size(); ++I)
            if (AFica(I))
                Nova.Adicionar(Pasta(I), Nome(I));
        *this = std::move(Nova);
    }

private:
    QStringList FPastas;
    std::vector<quint32> FPastaDe; // index in FPastas of each file's folder
    QString FNomes;                // the names, one after the other
    std::vector<qsizetype> FFim;   // end of each name in FNomes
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
    // The same listing, in the same order, into ALista (emptied first).
    static void Listar(const QString &APasta, const QString &APadrao, bool ASubpastas, TListaArquivos &ALista,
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
