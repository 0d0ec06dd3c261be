#pragma once

#include "engine/arquivos/ArquivoOrigem.h"
#include "util/ErroLumivo.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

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
    // A file whose first bytes become final only later (the database copy: its
    // header page is fixed up once the dump, running meanwhile, has ended).
    struct TInicioAdiado
    {
        qint64 Tamanho = 0;             // the first bytes that come last
        std::function<void()> Aguardar; // blocks until they are final; may throw
    };
    // As AdicionarArquivo, but the data from AInicio.Tamanho on are read and
    // compressed first; then AInicio.Aguardar() is called (in the calling
    // thread) and the first AInicio.Tamanho bytes are read and stored
    // uncompressed (stored Deflate blocks) in the room left for them in front.
    // An exception from Aguardar leaves the entry out (what was written of it
    // is cut off) and is rethrown; the archive stays usable. A file not larger
    // than AInicio.Tamanho: Aguardar first, then an ordinary entry. In an
    // encrypted archive the rest is encrypted as it is written and the
    // authentication code, which covers the data in order, is computed at
    // the end over the first bytes and the rest read back from the file.
    //
    // The entry is one ordinary Deflate stream: non-final stored blocks of at
    // most 65,535 bytes holding the first bytes (the room is their size plus
    // 5 bytes per block, known before the rest is written), then the stream of
    // the rest as AdicionarArquivo makes it, its first block compressed
    // without the preceding data as dictionary, so nothing before
    // AInicio.Tamanho is read before Aguardar. The first bytes are read after
    // Aguardar through a new open of AArquivo; a file that by then holds
    // fewer of them than AInicio.Tamanho is a read failure (the entry is left
    // out). Sizes for AlteradaNaLeitura: the size at the first open against
    // both parts as read. AoGravar gets no hash for such an entry (its bytes
    // are not read in order).
    void AdicionarArquivo(const QString &AArquivo, const QString &ANomeEntrada, const TInicioAdiado &AInicio);
    // Adds what AOrigem gives until its end (a program's output, size not
    // known beforehand) as the entry ANomeEntrada, dated AModificacao, with
    // owner-only permissions. Its local header always carries ZIP64 sizes,
    // completed at the end, so the entry may pass 4 GiB. Throws as
    // AdicionarArquivo when AOrigem fails (the entry is left out).
    void AdicionarFluxo(QIODevice &AOrigem, const QString &ANomeEntrada, const QDateTime &AModificacao);
    // XXH3-128 of an entry's data (the 16 bytes of its canonical form).
    using THashConteudo = std::array<unsigned char, 16>;
    // An entry whose Deflate data was made elsewhere (an entry of another
    // archive): ATamComprimido bytes of one raw Deflate stream that gives
    // Original bytes with CRC-32 Crc.
    struct TDadosProntos
    {
        qint64 Comprimido = 0;
        qint64 Original = 0;
        quint32 Crc = 0;
        int Nivel = KNivelPadrao;         // the level those data were made with
        TArquivoOrigem::TInfo Info;       // times and permissions of the entry
        THashConteudo Hash{};
    };
    // Throws when a piece of the data is not what it claims to be.
    using TConferencia = std::function<void(const unsigned char *APedaco, qsizetype ATam, bool AUltimo)>;
    // Adds ANomeEntrada with the data of AProntos read from ADados (at its
    // current position), without compressing: a normal local header with the
    // final CRC and sizes, the bytes as they come, a central record. Every
    // piece goes through AConferir before it is written; an exception from
    // it, or data that end early, leaves the entry out (what was written of
    // it is cut off) and is rethrown, the archive stays usable. AOrigem
    // names the file the data stand for (AoGravar). Not for an encrypted
    // archive (throws EErroArquivo).
    void AdicionarComprimido(QIODevice &ADados, const TDadosProntos &AProntos, const QString &AOrigem,
                             const QString &ANomeEntrada, const TConferencia &AConferir);

    // A piece of an entry's Deflate stream made from one block of its data
    // (not the last) that decodes on its own, without the data before it,
    // and does not end the stream: it may stand for the same bytes anywhere
    // in another stream but at its end.
    struct TPedacoGravado
    {
        THashConteudo Hash{};    // XXH3-128 of the block's original bytes
        qint64 Inicio = 0;       // offset of its compressed bytes in the archive
        qint64 Comprimido = 0;   // their length
        quint64 Conferencia = 0; // XXH3-64 of the compressed bytes
    };
    // An entry as it went into the archive, told by AoGravar.
    struct TEntradaGravada
    {
        QByteArray Nome;                    // the stored name's bytes
        QString Origem;                     // the file read (empty for AdicionarFluxo)
        QDateTime Modificacao;              // of that file when it was opened
        qint64 Original = 0;
        std::optional<THashConteudo> Hash;  // see DefinirHashConteudo
        quint32 Crc = 0;
        bool Cifrada = false;
        int Nivel = KNivelPadrao;
        qint64 InicioDados = 0;             // offset of its compressed data in the archive
        qint64 Comprimido = 0;              // their length
        std::vector<TPedacoGravado> Pedacos; // see DefinirPedacos
    };
    // Pieces made earlier (by another archive), offered by the hash of the
    // bytes they stand for. Called from the compression threads at once.
    class IPedacosProntos
    {
    public:
        virtual ~IPedacosProntos() = default;
        // Length of the piece of the bytes with hash AHash made at level
        // ANivel; 0 when there is none.
        virtual qint64 Procurar(const THashConteudo &AHash, int ANivel) const = 0;
        // Reads that piece (ATam bytes) into ADestino; false when it cannot
        // be read or is no longer what it was when made (the block is then
        // compressed as usual).
        virtual bool Ler(const THashConteudo &AHash, int ANivel, unsigned char *ADestino, qint64 ATam) = 0;
    };
    // For the files and streams added from now on, unless encrypted: with
    // ARegistrar, AoGravar gets the entry's pieces (TEntradaGravada::Pedacos);
    // with AProntos, a block whose piece it holds at the entry's level takes
    // that piece instead of being compressed. Either works only where the
    // blocks are compressed independently (libdeflate); null and false: off.
    void DefinirPedacos(std::shared_ptr<IPedacosProntos> AProntos, bool ARegistrar);
    // Whether the streams added from now on (AdicionarFluxo) are cut into
    // blocks where their content says (64 KiB to 1 MiB, about 300 KiB on
    // average) instead of every 1 MiB: bytes inserted or removed in one
    // place then leave the blocks after it as they were, and their pieces
    // can be found again (a database dump, whose rows move every day). Off
    // until turned on.
    void DefinirCorteConteudo(bool ACortar);
    // Blocks that took a ready piece since Criar, and their original bytes.
    int PedacosReaproveitados() const;
    qint64 BytesDePedacosReaproveitados() const;

    // Called in the calling thread, in the archive's order, once an entry is
    // completely written (within the Adicionar... or Fechar that wrote it).
    // It must not throw.
    void DefinirAoGravar(std::function<void(const TEntradaGravada &)> AAoGravar);
    // Whether the files added from now on are hashed (XXH3-128) as they are
    // read, for AoGravar; off until turned on.
    void DefinirHashConteudo(bool AHash);

    // A flag looked at before every block of a file is read (a large file
    // stops within a block, not at its end); null: never interrupted.
    void DefinirInterrupcao(const std::atomic<bool> *AInterromper);
    // The input read ahead of the writing (16 MiB, the most, unless lowered;
    // at least one block). A source slower than the compression, such as a
    // program's output, gains nothing from more, and each MiB in flight is
    // about two MiB of memory.
    void DefinirLimiteEmVoo(qint64 ABytes);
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
