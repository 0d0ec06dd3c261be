/*
 * Turns one encrypted entry into plain data as a stream. The constructor reads the salt and check
 * value, derives the keys and sets Restante; Ler then pulls decrypted pieces through TEstado and
 * inflates them or, for stored data, copies them. Restante and the input fields of Z keep the
 * position between calls. The authentication code comes after the last encrypted byte and is
 * compared only there, so callers must read until Ler returns 0 before relying on the bytes
 * already received.
 */
#include "engine/zip/LeitorZipAes.h"

#include "engine/zip/ZipAes.h"
#include "util/ErroLumivo.h"

#include <QFileInfo>

#include <zlib.h>

#include <cstring>
#include <vector>

namespace {

constexpr size_t KBloco = 256 * 1024;

struct TFecharEntrada
{
    void operator()(zip_file_t *AEntrada) const { zip_fclose(AEntrada); }
};

} // namespace

struct TLeitorZipAes::TEstado
{
    std::unique_ptr<zip_file_t, TFecharEntrada> Arq;
    std::unique_ptr<ZipAes::TCifra> Cifra;
    zip_uint64_t Restante = 0; // encrypted bytes not yet read
    bool Deflate = true;
    bool Fim = false;
    // Set only after inflateInit2 succeeded, so that the destructor does not end a stream that was
    // never started.
    bool ZlibAberto = false;
    // For stored entries zlib is not started: next_in and avail_in then serve only as the read
    // position in Entrada.
    z_stream Z{};
    std::vector<unsigned char> Entrada;

    [[noreturn]] static void Danificado(const QString &AMotivo) { throw EErroArquivo(AMotivo); }

    void LerExato(unsigned char *ADestino, zip_uint64_t ATam)
    {
        // zip_fread may deliver less than was asked, so it is repeated until ATam bytes have
        // arrived.
        while (ATam > 0) {
            const zip_int64_t N = zip_fread(Arq.get(), ADestino, ATam);
            if (N < 0)
                Danificado(u"dados ilegíveis: "_s + QString::fromUtf8(zip_file_strerror(Arq.get())));
            if (N == 0)
                Danificado(u"dados criptografados incompletos"_s);
            ADestino += N;
            ATam -= zip_uint64_t(N);
        }
    }

    // Next piece of encrypted bytes, decrypted, into Entrada; its size.
    size_t Abastecer()
    {
        const auto Pedido = size_t(std::min<zip_uint64_t>(KBloco, Restante));
        if (Pedido == 0)
            return 0;
        // Ler takes avail_in from this size, so it must match the piece. The previous piece is
        // overwritten: while decoding, call this only when avail_in is 0.
        Entrada.resize(Pedido);
        LerExato(Entrada.data(), Pedido);
        Restante -= Pedido;
        Cifra->Decifrar(Entrada.data(), Pedido);
        return Pedido;
    }

    // Reads what is left of the encrypted bytes and compares the codes.
    bool CodigoConfere()
    {
        // The code covers all encrypted bytes, so those the decoder did not ask for must pass
        // through Cifra too. This uses up the entry: it works once, and nothing can be decoded
        // afterwards.
        while (Abastecer() != 0) {
        }
        ZipAes::TCodigo Gravado;
        LerExato(Gravado.data(), Gravado.size());
        return Cifra->Codigo() == Gravado;
    }

    void Concluir()
    {
        if (!CodigoConfere())
            Danificado(u"código de autenticação não confere (dados alterados)"_s);
        Fim = true;
    }
};

TLeitorZipAes::TLeitorZipAes(zip_t *AZip, zip_uint64_t AIndice, const QByteArray &ASenha, const QString &AArquivoZip)
    : E(std::make_unique<TEstado>())
{
    zip_stat_t St;
    zip_stat_init(&St);
    if (zip_stat_index(AZip, AIndice, 0, &St) != 0 || !(St.valid & ZIP_STAT_COMP_SIZE) || !(St.valid & ZIP_STAT_COMP_METHOD))
        throw EErroArquivo(u"não pode ser lida: "_s + QString::fromUtf8(zip_strerror(AZip)));
    if (St.comp_method != ZIP_CM_DEFLATE && St.comp_method != ZIP_CM_STORE)
        throw EErroArquivo(u"método de compressão %1 não suportado em entrada criptografada"_s.arg(St.comp_method));
    E->Deflate = St.comp_method == ZIP_CM_DEFLATE;
    E->Arq.reset(zip_fopen_index(AZip, AIndice, ZIP_FL_ENCRYPTED));
    if (!E->Arq)
        throw EErroArquivo(u"não pode ser aberta: "_s + QString::fromUtf8(zip_strerror(AZip)));
    // Without this check the subtraction that sets Restante would wrap around to a huge count.
    if (St.comp_size < zip_uint64_t(ZipAes::KAcrescimo))
        TEstado::Danificado(u"dados criptografados incompletos"_s);
    unsigned char Cabecalho[ZipAes::KTamSal + ZipAes::KTamVerificador];
    E->LerExato(Cabecalho, sizeof Cabecalho);
    ZipAes::TSal Sal;
    std::memcpy(Sal.data(), Cabecalho, Sal.size());
    const ZipAes::TChaves Chaves = ZipAes::DerivarChaves(ASenha, Sal);
    // The check value tells a wrong password before any data is decrypted, which gives it an
    // exception of its own.
    if (std::memcmp(Chaves.Verificador.data(), Cabecalho + ZipAes::KTamSal, ZipAes::KTamVerificador) != 0)
        throw ESenhaArquivo(u"Senha incorreta para %1"_s.arg(QFileInfo(AArquivoZip).fileName()));
    E->Cifra = std::make_unique<ZipAes::TCifra>(Chaves);
    E->Restante = St.comp_size - ZipAes::KAcrescimo;
    if (E->Deflate) {
        // Negative window bits select raw deflate, without zlib header or checksum. This stays the
        // last step that can fail: the destructor does not run when the constructor throws, so a
        // later failure would leave the zlib stream open.
        if (inflateInit2(&E->Z, -MAX_WBITS) != Z_OK)
            throw EErroArquivo(u"falha interna de descompactação"_s);
        E->ZlibAberto = true;
    }
}

TLeitorZipAes::~TLeitorZipAes()
{
    if (E->ZlibAberto)
        inflateEnd(&E->Z);
}

qint64 TLeitorZipAes::Ler(char *ADestino, qint64 ATam)
{
    // After the end the code has been consumed too, so a further call must not read again.
    if (E->Fim || ATam <= 0)
        return 0;
    if (!E->Deflate) {
        // Stored: the decrypted bytes are the data.
        if (E->Z.avail_in == 0) {
            // An empty entry gets here on the first call, and its code is still checked.
            if (E->Abastecer() == 0) {
                E->Concluir();
                return 0;
            }
            E->Z.next_in = E->Entrada.data();
            E->Z.avail_in = uInt(E->Entrada.size());
        }
        // A piece of 262,144 bytes read 100,000 at a time gives 100,000, 100,000 and 62,144; the
        // next call loads another piece.
        const auto N = std::min<qint64>(ATam, E->Z.avail_in);
        std::memcpy(ADestino, E->Z.next_in, size_t(N));
        E->Z.next_in += N;
        E->Z.avail_in -= uInt(N);
        return N;
    }
    E->Z.next_out = reinterpret_cast<Bytef *>(ADestino);
    // avail_out has 32 bits in common builds, so one call yields at most 1 GiB even if more is
    // asked.
    E->Z.avail_out = uInt(std::min<qint64>(ATam, qint64(1) << 30));
    for (;;) {
        if (E->Z.avail_in == 0 && E->Restante > 0) {
            E->Z.avail_in = uInt(E->Abastecer());
            E->Z.next_in = E->Entrada.data();
        }
        const uInt Antes = E->Z.avail_out;
        // Also called with no input left, since zlib may still hold output from bytes it already
        // took.
        const int R = inflate(&E->Z, Z_NO_FLUSH);
        const qint64 Produzidos = qint64(Antes - E->Z.avail_out);
        if (R == Z_STREAM_END) {
            // The code is compared first, so that altered data is reported as such and not as
            // surplus data.
            if (E->Z.avail_in != 0 || E->Restante != 0) {
                if (!E->CodigoConfere())
                    TEstado::Danificado(u"código de autenticação não confere (dados alterados)"_s);
                TEstado::Danificado(u"há dados depois do fim do fluxo compactado"_s);
            }
            // Throws on a mismatch, so the last bytes produced are not handed over as good.
            E->Concluir();
            return Produzidos;
        }
        // Z_BUF_ERROR only means that no progress was possible: the next turn supplies input, or
        // the test at the end of the loop stops it.
        if (R != Z_OK && R != Z_BUF_ERROR) {
            // Altered data usually breaks the stream before the code is read.
            bool Confere = true;
            // In a cut-off entry CodigoConfere itself throws; Confere is then still true and the
            // zlib error is reported.
            try {
                Confere = E->CodigoConfere();
            } catch (const EErroArquivo &) {
                // The first reason stands.
            }
            TEstado::Danificado(Confere ? u"dados compactados inválidos (zlib %1)"_s.arg(R)
                                        : u"código de autenticação não confere (dados alterados)"_s);
        }
        // Returning 0 would mean the end, so the loop goes on when input was consumed but gave no
        // output yet.
        if (Produzidos > 0)
            return Produzidos;
        if (E->Z.avail_in == 0 && E->Restante == 0) {
            // An altered last byte may end the stream early: the code says so.
            if (!E->CodigoConfere())
                TEstado::Danificado(u"código de autenticação não confere (dados alterados)"_s);
            TEstado::Danificado(u"os dados compactados terminam antes do fim do fluxo"_s);
        }
    }
}
