#pragma once

#include "engine/arquivos/ArquivoOrigem.h"
#include "util/ErroLumivo.h"

#include <QString>
#include <QtGlobal>
#include <atomic>
#include <memory>

class QDateTime;
class QIODevice;

// Raised by TZipWriter::AdicionarArquivo when the interruption flag was set
// while a file was being read: the file is left out, the archive stays usable.
class EZipInterrompido : public EErroLumivo
{
public:
    EZipInterrompido() : EErroLumivo(u"Compactação interrompida."_s, u"EZipInterrompido"_s) {}
};

// Writes a ZIP archive one file at a time: every entry is Deflate (level 6
// unless DefinirNivel says otherwise),
// with its name in UTF-8 (flag bit 11) or, for a name that holds bytes that
// are not UTF-8 (TNomeBruto), with those bytes as they are and without the
// flag, as archivers did before the flag existed; "version made by" Unix, DOS time of the
// file's modification (local time), an extended timestamp and the Unix
// permissions. ZIP64 records are written only where a size, an offset or the
// entry count needs them.
//
// Thread model: the calling thread reads the source files in blocks of 1 MiB
// and writes the archive; a small pool of worker threads (one per core by
// default) compresses the blocks. Consecutive blocks of a file are compressed
// independently, each primed with the previous 32 KiB of data, and chained
// into one deflate stream, so a large file uses every core; small files are
// read and handed to the pool ahead of the writing, so several of them are
// compressed at once. Entries are written in the order they were added and
// the bytes do not depend on the number of threads. The data in flight is
// bounded (about 32 MiB of input), so memory does not grow with the data.
//
// With a password (DefinirSenha) every entry is encrypted with AES-256 as
// WinZip does (variant AE-2, see ZipAes.h); names, sizes and times stay
// readable in the central directory. The encryption and the authentication
// code are computed as the blocks are written, not in a second pass.
//
// A file is read completely inside AdicionarArquivo, so its success or failure
// is known when the call returns. A file that cannot be read (missing, not a
// regular file, read error halfway) leaves nothing in the archive: whatever of
// it was already written is cut off, and the next entries go on normally. A
// file that changes size while it is read is stored as read, with the CRC and
// sizes of what was stored (AlteradaNaLeitura tells it).
// A failure of the archive itself (writing, disk full) is permanent: that call
// and every later one throw, and Inutilizado() turns true.
class TZipWriter
{
public:
    // AThreads: compression threads; 0 or less means one per core.
    explicit TZipWriter(int AThreads = 0);
    // Closes the file without a central directory if Fechar was not called.
    virtual ~TZipWriter();

    TZipWriter(const TZipWriter &) = delete;
    TZipWriter &operator=(const TZipWriter &) = delete;

    // Creates (or replaces) the archive. The file must allow seeking.
    void Criar(const QString &ACaminho);
    // Entries added from now on are encrypted with ASenha (its UTF-8 bytes);
    // an empty password turns encryption off.
    void DefinirSenha(const QString &ASenha);
    bool Cifrado() const;
    // Deflate level (1 fastest .. 9 smallest) of the entries added from now
    // on; KNivelPadrao until changed. Throws EErroArquivo outside 1..9.
    static constexpr int KNivelMinimo = 1;
    static constexpr int KNivelMaximo = 9;
    static constexpr int KNivelPadrao = 6;
    void DefinirNivel(int ANivel);
    int Nivel() const;
    // Adds AArquivo as the entry ANomeEntrada ("/" separators; "\" is turned
    // into "/", leading separators are dropped). Throws EErroArquivo when the
    // file cannot be read or the name cannot be stored; the archive stays
    // usable.
    void AdicionarArquivo(const QString &AArquivo, const QString &ANomeEntrada);
    // Adds what AOrigem gives until its end (a program's output, size not
    // known beforehand) as the entry ANomeEntrada, dated AModificacao, with
    // owner-only permissions. Its local header always carries ZIP64 sizes,
    // completed at the end, so the entry may pass 4 GiB. Throws as
    // AdicionarArquivo when AOrigem fails (the entry is left out).
    void AdicionarFluxo(QIODevice &AOrigem, const QString &ANomeEntrada, const QDateTime &AModificacao);
    // A flag looked at before every block of a file is read (a large file
    // stops within a block, not at its end); null: never interrupted.
    void DefinirInterrupcao(const std::atomic<bool> *AInterromper);
    // Whether the file of the last successful AdicionarArquivo was read with a
    // size other than the one it had when it was opened.
    bool AlteradaNaLeitura() const;
    // Whether ANomeEntrada can be stored as an entry name: not empty, no NUL,
    // at most 65,535 bytes, and every character either text or a kept raw
    // byte (TNomeBruto).
    static bool NomeGravavel(const QString &ANomeEntrada);
    // Writes what is still pending, the central directory and the end records,
    // and releases the file.
    void Fechar();

    // Entries added with success and the sum of their original sizes.
    int QtdEntradas() const;
    qint64 BytesOriginais() const;
    // True after a failure of the archive itself: every later call throws.
    bool Inutilizado() const;

protected:
    // Opens a source file for reading and describes it in AInfo. Tests
    // override it to simulate read failures; the default is
    // TArquivoOrigem::Abrir.
    virtual std::unique_ptr<QIODevice> AbrirOrigem(const QString &AArquivo, TArquivoOrigem::TInfo &AInfo);
    // Leaves a hole of ABytes (sparse in the file system) before the next
    // entry. Readers ignore space between entries; tests use it to place
    // entries past the 4 GiB offset without writing gigabytes.
    void SaltarSaida(qint64 ABytes);

private:
    struct TDados;
    std::unique_ptr<TDados> D;
};
