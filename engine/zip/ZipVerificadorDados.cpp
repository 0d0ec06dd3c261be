// Full verification: decompresses every entry and compares what comes out
// with the central directory.
#include "engine/zip/ZipVerificador.h"

#include "engine/zip/EstruturaZip.h"
#include "engine/zip/LeitorZipAes.h"
#include "engine/zip/ZipAes.h"
#include "util/ErroLumivo.h"
#include "util/Trabalhadores.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <zip.h>
#include <zlib.h>

#ifdef LUMIVO_COM_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr zip_uint64_t KBloco = 1 << 20;
const QString KCodigoNaoConfere = u"código de autenticação não confere (dados alterados)"_s;

struct TFecharZip
{
    void operator()(zip_t *AZip) const { zip_discard(AZip); }
};
using TZip = std::unique_ptr<zip_t, TFecharZip>;

// What the central directory says of one entry (no name: it is asked of
// libzip only for a reason, so 200,000 entries cost little memory).
// Forty bytes, laid out without holes.
struct TEntrada
{
    zip_uint64_t Tamanho = 0;
    zip_uint64_t Comprimido = 0;
    quint64 Offset = 0; // of the local header, as our own reader saw it
    quint32 Indice = 0;
    quint32 Crc = 0;
    quint16 MetodoCentral = 0; // as our own reader saw it
    zip_uint16_t Metodo = ZIP_CM_DEFLATE;
    quint16 Arquivo = 0; // index of the archive in the verification
    bool Cifrada = false;

    EstruturaZip::TEntradaCentral Central() const { return {Offset, MetodoCentral}; }
};

QByteArray NomeNativo(const QString &AArquivo)
{
#ifdef Q_OS_WIN
    return AArquivo.toUtf8(); // libzip takes UTF-8 names on Windows
#else
    return QFile::encodeName(AArquivo);
#endif
}

TZip Abrir(const QString &AArquivo)
{
    int Codigo = 0;
    TZip Zip(zip_open(NomeNativo(AArquivo).constData(), ZIP_RDONLY, &Codigo));
    if (!Zip) {
        zip_error_t Erro;
        zip_error_init_with_code(&Erro, Codigo);
        const QString Motivo = QString::fromUtf8(zip_error_strerror(&Erro));
        zip_error_fini(&Erro);
        throw EErroArquivo(u"Arquivo compactado inválido \"%1\": %2"_s.arg(AArquivo, Motivo));
    }
    return Zip;
}

// The records of the central directory by our own reader; the count must
// agree with libzip's.
std::vector<EstruturaZip::TEntradaCentral> LerCentrais(zip_t *AZip, const QString &AArquivo)
{
    std::vector<EstruturaZip::TEntradaCentral> Centrais = EstruturaZip::TLeitorCentral(AArquivo).Entradas();
    const zip_int64_t Qtd = zip_get_num_entries(AZip, 0);
    if (qint64(Centrais.size()) != Qtd || Qtd > zip_int64_t(std::numeric_limits<quint32>::max()))
        throw EErroArquivo(u"Arquivo compactado danificado \"%1\": quantidade de entradas não confere"_s.arg(AArquivo));
    return Centrais;
}

// One archive under verification: the libzip handle that read its central
// directory serves every thread that reads compressed bytes (its records of
// a large archive take hundreds of bytes per entry: one copy, not one per
// thread). libzip is not thread safe: every call on it holds Mutex.
struct TArquivoAberto
{
    QString Caminho;
    TZip Zip;
    std::mutex Mutex;
};

// An entry opened on a handle, with the handle's mutex (null for a handle
// of one thread only) held around each call into libzip.
class TEntradaAberta
{
public:
    TEntradaAberta(zip_file_t *AArq, std::mutex *AMutex) : FArq(AArq), FMutex(AMutex) {}
    ~TEntradaAberta()
    {
        const auto L = Travar();
        zip_fclose(FArq);
    }
    TEntradaAberta(const TEntradaAberta &) = delete;
    TEntradaAberta &operator=(const TEntradaAberta &) = delete;

    // Like zip_fread; on a failure AErro gets libzip's reason and ACodigo
    // its code.
    zip_int64_t Ler(void *ADestino, zip_uint64_t ATam, QString &AErro, int &ACodigo)
    {
        const auto L = Travar();
        const zip_int64_t N = zip_fread(FArq, ADestino, ATam);
        if (N < 0) {
            AErro = QString::fromUtf8(zip_file_strerror(FArq));
            ACodigo = zip_error_code_zip(zip_file_get_error(FArq));
        }
        return N;
    }

private:
    std::unique_lock<std::mutex> Travar() const
    {
        return FMutex ? std::unique_lock<std::mutex>(*FMutex) : std::unique_lock<std::mutex>();
    }

    zip_file_t *FArq;
    std::mutex *FMutex;
};

#ifdef LUMIVO_COM_ISAL
// The inflater's state is large (its tables are tens of KiB): one per reader
// thread, kept across entries.
struct TInflador
{
    inflate_state Estado;
};
#endif

// The state of the decryption of one encrypted entry read as stored.
struct TDecifragem
{
    std::unique_ptr<ZipAes::TCifra> Cifra;
    zip_uint64_t Restante = 0; // encrypted bytes not yet read
};

// One entry of one archive in the shared reading order.
struct TTarefa
{
    TEntrada Entrada;
};
static_assert(sizeof(TTarefa) == 40);

// What the central directory says of every entry of archive AArquivo, read
// by libzip and by our own reader (ACentrais), appended to ATarefas; each
// entry's local header is found through our reading when the entry is read.
void LerDiretorio(zip_t *AZip, const QString &AArquivo, quint16 AIndiceArquivo,
                  const std::vector<EstruturaZip::TEntradaCentral> &ACentrais, std::vector<TTarefa> &ATarefas)
{
    const auto Qtd = zip_int64_t(ACentrais.size());
    for (zip_int64_t I = 0; I < Qtd; ++I) {
        zip_stat_t St;
        zip_stat_init(&St);
        if (zip_stat_index(AZip, zip_uint64_t(I), ZIP_FL_ENC_GUESS, &St) != 0)
            throw EErroArquivo(u"Arquivo compactado \"%1\": a entrada %2 não pode ser lida: %3"_s.arg(
                AArquivo, QString::number(I), QString::fromUtf8(zip_strerror(AZip))));
        const bool Cifrada = (St.valid & ZIP_STAT_ENCRYPTION_METHOD) && St.encryption_method != ZIP_EM_NONE;
        // libzip gives no CRC for an AES entry (AE-2 stores none).
        const zip_uint64_t Precisa = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE
            | (Cifrada ? 0 : ZIP_STAT_CRC) | ZIP_STAT_COMP_METHOD;
        if ((St.valid & Precisa) != Precisa)
            throw EErroArquivo(u"Arquivo compactado danificado \"%1\": diretório central incompleto na entrada %2"_s.arg(
                AArquivo, QString::number(I)));
        if (!(St.valid & ZIP_STAT_CRC))
            St.crc = 0;
        const EstruturaZip::TEntradaCentral &C = ACentrais[size_t(I)];
        ATarefas.push_back({{St.size, St.comp_size, C.Offset, quint32(I), St.crc, C.Metodo, St.comp_method,
                             AIndiceArquivo, Cifrada}});
    }
}

// Shared by the threads of one verification of one or more archives.
class TConferencia
{
public:
    TConferencia(std::vector<std::unique_ptr<TArquivoAberto>> AArquivos, std::vector<TTarefa> ATarefas,
                 const std::atomic<bool> *AParar, QByteArray ASenha)
        : FArquivos(std::move(AArquivos)), FTarefas(std::move(ATarefas)), FPararDeFora(AParar), FSenha(std::move(ASenha)),
          FFalhou(FArquivos.size()), FErros(FArquivos.size())
    {
        // Largest compressed first, whatever the archive: with the big
        // entries started early, the small ones fill the other threads.
        // Ties keep the archives' order; std::sort needs no second copy of
        // the list, as std::stable_sort would.
        std::sort(FTarefas.begin(), FTarefas.end(), [](const TTarefa &A, const TTarefa &B) {
            if (A.Entrada.Comprimido != B.Entrada.Comprimido)
                return A.Entrada.Comprimido > B.Entrada.Comprimido;
            if (A.Entrada.Arquivo != B.Entrada.Arquivo)
                return A.Entrada.Arquivo < B.Entrada.Arquivo;
            return A.Entrada.Indice < B.Entrada.Indice;
        });
    }

    // One reader: entries taken from the shared list until it is empty; an
    // archive that failed is not read on. Each entry's local header is
    // checked by the thread's own reader of records before its data is read.
    void Ler() noexcept
    {
        TLeitor Leitor(FArquivos.size());
        for (size_t I = FProxima.fetch_add(1); I < FTarefas.size() && !PararTudo(); I = FProxima.fetch_add(1)) {
            const TTarefa &T = FTarefas[I];
            if (FFalhou[T.Entrada.Arquivo].load())
                continue;
            try {
                Leitor.Registros(*FArquivos[T.Entrada.Arquivo], T.Entrada.Arquivo)
                    .ConferirLocal(T.Entrada.Central(), [&] { return Nome(T); });
                if (T.Entrada.Cifrada && FSenha.isEmpty())
                    throw ESenhaArquivo(u"Senha não informada para %1"_s.arg(QFileInfo(Caminho(T)).fileName()));
#ifdef LUMIVO_COM_ISAL
                if (T.Entrada.Metodo == ZIP_CM_DEFLATE) {
                    if (!Leitor.Inflador) {
                        Leitor.Inflador = std::make_unique<TInflador>();
                        Leitor.Saida.resize(KBloco);
                    }
                    LerDeflate(T, Leitor.Buffer, Leitor.Saida, Leitor.Inflador->Estado);
                    continue;
                }
                if (!T.Entrada.Cifrada && T.Entrada.Metodo == ZIP_CM_STORE) {
                    LerGuardada(T, Leitor.Buffer);
                    continue;
                }
#endif
                // libzip decompresses (and decrypts): that work runs on a
                // handle of this thread alone, beside the other threads.
                zip_t *Proprio = Leitor.Proprio(Caminho(T), T.Entrada.Arquivo);
                if (T.Entrada.Cifrada)
                    LerCifrada(Proprio, T, Leitor.Buffer);
                else
                    LerEntrada(Proprio, T, Leitor.Buffer);
            } catch (const std::exception &E) {
                Falhar(T.Entrada.Arquivo, MensagemDaExcecao(E));
            }
        }
    }

    // Empty when the archive passed, else the reason.
    QString Resultado(size_t AArquivo) const
    {
        std::lock_guard L(FMutex);
        if (!FErros[AArquivo].isEmpty())
            return FErros[AArquivo];
        if (FPararDeFora && FPararDeFora->load())
            return u"Verificação do arquivo compactado \"%1\" interrompida."_s.arg(FArquivos[AArquivo]->Caminho);
        return {};
    }

private:
    // What one thread keeps across entries.
    struct TLeitor
    {
        explicit TLeitor(size_t AArquivos) : Registros_(AArquivos), Proprios(AArquivos) {}
        std::vector<std::unique_ptr<EstruturaZip::TLeitorCentral>> Registros_;
        std::vector<TZip> Proprios; // handles of this thread, where libzip decompresses
        std::vector<unsigned char> Buffer = std::vector<unsigned char>(KBloco);
#ifdef LUMIVO_COM_ISAL
        std::vector<unsigned char> Saida;
        std::unique_ptr<TInflador> Inflador;
#endif
        EstruturaZip::TLeitorCentral &Registros(const TArquivoAberto &AArquivo, size_t AIndice)
        {
            if (!Registros_[AIndice])
                Registros_[AIndice] = std::make_unique<EstruturaZip::TLeitorCentral>(AArquivo.Caminho);
            return *Registros_[AIndice];
        }
        zip_t *Proprio(const QString &ACaminho, size_t AIndice)
        {
            if (!Proprios[AIndice])
                Proprios[AIndice] = Abrir(ACaminho);
            return Proprios[AIndice].get();
        }
    };

    bool PararTudo() const { return FPararDeFora && FPararDeFora->load(); }
    bool Parar(size_t AArquivo) const { return FFalhou[AArquivo].load() || PararTudo(); }
    const QString &Caminho(const TTarefa &ATarefa) const { return FArquivos[ATarefa.Entrada.Arquivo]->Caminho; }

    QString Nome(const TTarefa &ATarefa) const
    {
        TArquivoAberto &A = *FArquivos[ATarefa.Entrada.Arquivo];
        std::lock_guard L(A.Mutex);
        const char *Nome = zip_get_name(A.Zip.get(), ATarefa.Entrada.Indice, ZIP_FL_ENC_GUESS);
        return QString::fromUtf8(Nome ? Nome : "");
    }

    void Falhar(size_t AArquivo, const QString &AMotivo)
    {
        std::lock_guard L(FMutex);
        if (FErros[AArquivo].isEmpty())
            FErros[AArquivo] = AMotivo;
        FFalhou[AArquivo].store(true);
    }

    [[noreturn]] void Danificada(const TTarefa &ATarefa, const QString &AMotivo) const
    {
        throw EErroArquivo(u"Arquivo compactado danificado \"%1\": entrada \"%2\": %3"_s.arg(
            Caminho(ATarefa), Nome(ATarefa), AMotivo));
    }

    [[noreturn]] void SenhaIncorreta(const TTarefa &ATarefa) const
    {
        throw ESenhaArquivo(u"Senha incorreta para %1"_s.arg(QFileInfo(Caminho(ATarefa)).fileName()));
    }

    void Conferir(const TTarefa &ATarefa, zip_uint64_t ALidos, quint32 ACrc) const
    {
        const TEntrada &E = ATarefa.Entrada;
        if (ALidos != E.Tamanho)
            Danificada(ATarefa, u"tamanho %1 difere do diretório central (%2)"_s.arg(
                QString::number(ALidos), QString::number(E.Tamanho)));
        // An encrypted entry of the AE-2 kind stores no CRC: its
        // authentication code, already checked, stands for it.
        if (E.Cifrada && E.Crc == 0)
            return;
        if (ACrc != E.Crc)
            Danificada(ATarefa, u"CRC-32 %1 difere do diretório central (%2)"_s.arg(
                QString::number(ACrc, 16).rightJustified(8, QLatin1Char('0')),
                QString::number(E.Crc, 16).rightJustified(8, QLatin1Char('0'))));
    }

    // Without ZIP_FL_ENCRYPTED, an encrypted entry is opened with the
    // password and libzip decrypts it and checks its code. AMutex guards
    // AZip when other threads use it too.
    std::unique_ptr<TEntradaAberta> AbrirEntrada(zip_t *AZip, std::mutex *AMutex, const TTarefa &ATarefa,
                                                 zip_flags_t AFlags) const
    {
        const bool ComSenha = ATarefa.Entrada.Cifrada && !(AFlags & ZIP_FL_ENCRYPTED);
        zip_file_t *Arq = nullptr;
        QString Erro;
        bool SenhaErrada = false;
        {
            auto L = AMutex ? std::unique_lock<std::mutex>(*AMutex) : std::unique_lock<std::mutex>();
            Arq = ComSenha ? zip_fopen_index_encrypted(AZip, ATarefa.Entrada.Indice, AFlags, FSenha.constData())
                           : zip_fopen_index(AZip, ATarefa.Entrada.Indice, AFlags);
            if (!Arq) {
                SenhaErrada = ComSenha && zip_error_code_zip(zip_get_error(AZip)) == ZIP_ER_WRONGPASSWD;
                Erro = QString::fromUtf8(zip_strerror(AZip));
            }
        }
        if (SenhaErrada)
            SenhaIncorreta(ATarefa);
        if (!Arq)
            Danificada(ATarefa, u"não pode ser aberta: "_s + Erro);
        return std::make_unique<TEntradaAberta>(Arq, AMutex);
    }

    // An entry of the handle every thread shares.
    std::unique_ptr<TEntradaAberta> AbrirCompartilhada(const TTarefa &ATarefa, zip_flags_t AFlags) const
    {
        TArquivoAberto &A = *FArquivos[ATarefa.Entrada.Arquivo];
        return AbrirEntrada(A.Zip.get(), &A.Mutex, ATarefa, AFlags);
    }

    // Reads up to one block; 0 at the end of the entry's data. With
    // ADecifragem, the stored bytes are encrypted: only those before the
    // authentication code are read, and they come out decrypted.
    zip_uint64_t LerBloco(TEntradaAberta &AArq, const TTarefa &ATarefa, std::vector<unsigned char> &ABuffer,
                          TDecifragem *ADecifragem = nullptr) const
    {
        const zip_uint64_t Pedido = ADecifragem ? std::min(KBloco, ADecifragem->Restante) : KBloco;
        if (Pedido == 0)
            return 0;
        QString Erro;
        int Codigo = ZIP_ER_OK;
        const zip_int64_t N = AArq.Ler(ABuffer.data(), Pedido, Erro, Codigo);
        // libzip, decrypting, tells a code that does not match as a CRC error.
        if (N < 0 && ATarefa.Entrada.Cifrada && Codigo == ZIP_ER_CRC)
            Danificada(ATarefa, KCodigoNaoConfere);
        if (N < 0)
            Danificada(ATarefa, u"dados ilegíveis: "_s + Erro);
        if (ADecifragem) {
            if (N == 0)
                Danificada(ATarefa, u"os dados criptografados terminam antes do fim da entrada"_s);
            ADecifragem->Restante -= zip_uint64_t(N);
            ADecifragem->Cifra->Decifrar(ABuffer.data(), size_t(N));
        }
        return zip_uint64_t(N);
    }

    // Reads exactly ATam bytes; false when the data ends first.
    bool LerExato(TEntradaAberta &AArq, const TTarefa &ATarefa, unsigned char *ADestino, zip_uint64_t ATam) const
    {
        while (ATam > 0) {
            QString Erro;
            int Codigo = ZIP_ER_OK;
            const zip_int64_t N = AArq.Ler(ADestino, ATam, Erro, Codigo);
            if (N < 0)
                Danificada(ATarefa, u"dados ilegíveis: "_s + Erro);
            if (N == 0)
                return false;
            ADestino += N;
            ATam -= zip_uint64_t(N);
        }
        return true;
    }

    // Reads the salt and the check value at the start of an encrypted
    // entry's data and derives its keys; a check value that differs means
    // another password.
    TDecifragem IniciarDecifragem(TEntradaAberta &AArq, const TTarefa &ATarefa) const
    {
        unsigned char Cabecalho[ZipAes::KTamSal + ZipAes::KTamVerificador];
        if (ATarefa.Entrada.Comprimido < zip_uint64_t(ZipAes::KAcrescimo)
            || !LerExato(AArq, ATarefa, Cabecalho, sizeof Cabecalho))
            Danificada(ATarefa, u"dados criptografados incompletos"_s);
        ZipAes::TSal Sal;
        std::memcpy(Sal.data(), Cabecalho, Sal.size());
        const ZipAes::TChaves Chaves = ZipAes::DerivarChaves(FSenha, Sal);
        if (std::memcmp(Chaves.Verificador.data(), Cabecalho + ZipAes::KTamSal, ZipAes::KTamVerificador) != 0)
            SenhaIncorreta(ATarefa);
        return {std::make_unique<ZipAes::TCifra>(Chaves), ATarefa.Entrada.Comprimido - ZipAes::KAcrescimo};
    }

    // After the encrypted bytes (those not read yet are read and
    // authenticated), the stored code must equal the computed one.
    bool CodigoConfere(TEntradaAberta &AArq, const TTarefa &ATarefa, TDecifragem &ADecifragem,
                       std::vector<unsigned char> &ABuffer) const
    {
        while (LerBloco(AArq, ATarefa, ABuffer, &ADecifragem) != 0) {
        }
        ZipAes::TCodigo Gravado;
        if (!LerExato(AArq, ATarefa, Gravado.data(), Gravado.size()))
            Danificada(ATarefa, u"código de autenticação ausente"_s);
        return ADecifragem.Cifra->Codigo() == Gravado;
    }

    // Any method the reader knows: libzip decompresses, zlib sums.
    void LerEntrada(zip_t *AZip, const TTarefa &ATarefa, std::vector<unsigned char> &ABuffer) const
    {
        auto Arq = AbrirEntrada(AZip, nullptr, ATarefa, 0);
        uLong Crc = crc32(0L, Z_NULL, 0);
        zip_uint64_t Lidos = 0;
        while (!Parar(ATarefa.Entrada.Arquivo)) {
            const zip_uint64_t N = LerBloco(*Arq, ATarefa, ABuffer);
            if (N == 0) {
                Conferir(ATarefa, Lidos, quint32(Crc));
                return;
            }
            Crc = crc32(Crc, ABuffer.data(), uInt(N));
            Lidos += N;
        }
    }

    // An encrypted entry without ISA-L: decrypted and inflated by
    // TLeitorZipAes, which also checks the code; zlib sums.
    void LerCifrada(zip_t *AZip, const TTarefa &ATarefa, std::vector<unsigned char> &ABuffer) const
    {
        try {
            TLeitorZipAes Leitor(AZip, ATarefa.Entrada.Indice, FSenha, Caminho(ATarefa));
            uLong Crc = crc32(0L, Z_NULL, 0);
            zip_uint64_t Lidos = 0;
            while (!Parar(ATarefa.Entrada.Arquivo)) {
                const qint64 N = Leitor.Ler(reinterpret_cast<char *>(ABuffer.data()), qint64(ABuffer.size()));
                if (N == 0) {
                    Conferir(ATarefa, Lidos, quint32(Crc));
                    return;
                }
                Crc = crc32(Crc, ABuffer.data(), uInt(N));
                Lidos += zip_uint64_t(N);
            }
        } catch (const ESenhaArquivo &) {
            throw;
        } catch (const EErroArquivo &E) {
            if (E.Mensagem().startsWith(u"Arquivo compactado danificado"_s))
                throw;
            Danificada(ATarefa, E.Mensagem());
        }
    }

#ifdef LUMIVO_COM_ISAL
    // Stored data: summed as it is.
    void LerGuardada(const TTarefa &ATarefa, std::vector<unsigned char> &ABuffer) const
    {
        auto Arq = AbrirCompartilhada(ATarefa, ZIP_FL_COMPRESSED);
        uint32_t Crc = 0;
        zip_uint64_t Lidos = 0;
        while (!Parar(ATarefa.Entrada.Arquivo)) {
            const zip_uint64_t N = LerBloco(*Arq, ATarefa, ABuffer);
            if (N == 0) {
                Conferir(ATarefa, Lidos, Crc);
                return;
            }
            Crc = crc32_gzip_refl(Crc, ABuffer.data(), N);
            Lidos += N;
        }
    }

    // Deflate: libzip hands over the compressed bytes (it still finds them
    // through the central directory and the local header) and ISA-L inflates
    // them, keeping the CRC-32 of what comes out. The stream must end exactly
    // where the entry's data ends.
    // An encrypted entry is read as stored, decrypted block by block and its
    // code checked at the end. Damage in its data usually makes the
    // inflation fail before the code is read: the code then tells that the
    // bytes were altered.
    void LerDeflate(const TTarefa &ATarefa, std::vector<unsigned char> &AEntrada, std::vector<unsigned char> &ASaida,
                    inflate_state &AEstado) const
    {
        if (!ATarefa.Entrada.Cifrada) {
            auto Arq = AbrirCompartilhada(ATarefa, ZIP_FL_COMPRESSED);
            Inflar(*Arq, ATarefa, AEntrada, ASaida, AEstado, nullptr);
            return;
        }
        auto Arq = AbrirCompartilhada(ATarefa, ZIP_FL_ENCRYPTED);
        TDecifragem Decifragem = IniciarDecifragem(*Arq, ATarefa);
        const auto Alterada = [&] { Danificada(ATarefa, KCodigoNaoConfere); };
        try {
            if (!Inflar(*Arq, ATarefa, AEntrada, ASaida, AEstado, &Decifragem))
                return; // interrupted
        } catch (const EErroArquivo &) {
            bool Confere = true;
            try {
                Confere = CodigoConfere(*Arq, ATarefa, Decifragem, AEntrada);
            } catch (const EErroArquivo &) {
                // The first reason stands.
            }
            if (!Confere)
                Alterada();
            throw;
        }
        if (!CodigoConfere(*Arq, ATarefa, Decifragem, AEntrada))
            Alterada();
    }

    // Inflates the deflate stream of an opened entry (decrypted on the way
    // with ADecifragem). False when interrupted.
    bool Inflar(TEntradaAberta &AArq, const TTarefa &ATarefa, std::vector<unsigned char> &AEntrada,
                std::vector<unsigned char> &ASaida, inflate_state &AEstado, TDecifragem *ADecifragem) const
    {
        isal_inflate_init(&AEstado);
        AEstado.crc_flag = ISAL_GZIP_NO_HDR;
        zip_uint64_t Lidos = 0;
        bool FimDaEntrada = false;
        for (;;) {
            if (Parar(ATarefa.Entrada.Arquivo))
                return false;
            if (AEstado.avail_in == 0 && !FimDaEntrada) {
                const zip_uint64_t N = LerBloco(AArq, ATarefa, AEntrada, ADecifragem);
                FimDaEntrada = N == 0;
                AEstado.next_in = AEntrada.data();
                AEstado.avail_in = uint32_t(N);
            }
            AEstado.next_out = ASaida.data();
            AEstado.avail_out = uint32_t(ASaida.size());
            const int R = isal_inflate(&AEstado);
            if (R < 0)
                Danificada(ATarefa, u"dados compactados inválidos (código %1)"_s.arg(R));
            const uint32_t Produzidos = uint32_t(ASaida.size()) - AEstado.avail_out;
            Lidos += Produzidos;
            if (AEstado.block_state == ISAL_BLOCK_FINISH)
                break;
            if (FimDaEntrada && AEstado.avail_in == 0 && Produzidos == 0)
                Danificada(ATarefa, u"os dados compactados terminam antes do fim do fluxo"_s);
        }
        // Bytes after the end of the stream are not part of any entry.
        if (AEstado.avail_in != 0 || (!FimDaEntrada && LerBloco(AArq, ATarefa, AEntrada, ADecifragem) != 0))
            Danificada(ATarefa, u"há dados depois do fim do fluxo compactado"_s);
        Conferir(ATarefa, Lidos, AEstado.crc);
        return true;
    }
#endif

    const std::vector<std::unique_ptr<TArquivoAberto>> FArquivos;
    std::vector<TTarefa> FTarefas;
    const std::atomic<bool> *FPararDeFora;
    const QByteArray FSenha;
    std::atomic<size_t> FProxima{0};
    std::vector<std::atomic<bool>> FFalhou;
    mutable std::mutex FMutex;
    std::vector<QString> FErros;
};

} // namespace

// Every check is made once: libzip reads the central directory (the handle
// then serves the reading threads), our own reader reads it too, and each
// entry is opened, its local header checked and its data read by one thread
// of the parallel pass.
std::vector<QString> TZipVerificador::VerificarCompletoVarios(const QStringList &AArquivos, const std::atomic<bool> *AParar,
                                                              const QString &ASenha)
{
    if (AArquivos.size() > std::numeric_limits<quint16>::max())
        throw EErroArquivo(u"Arquivos compactados demais para uma verificação: %1"_s.arg(AArquivos.size()));
    std::vector<QString> Erros(size_t(AArquivos.size()));
    std::vector<std::unique_ptr<TArquivoAberto>> Abertos;
    // Every archive's records are read before the list of entries is made,
    // so that the list is allocated once at its size: 200,000 entries make
    // no second copy of it while it grows.
    std::vector<std::vector<EstruturaZip::TEntradaCentral>> Centrais(size_t(AArquivos.size()));
    size_t Total = 0;
    for (qsizetype I = 0; I < AArquivos.size(); ++I) {
        auto Aberto = std::make_unique<TArquivoAberto>();
        Aberto->Caminho = AArquivos[I];
        try {
            Aberto->Zip = Abrir(AArquivos[I]);
            Centrais[size_t(I)] = LerCentrais(Aberto->Zip.get(), AArquivos[I]);
            Total += Centrais[size_t(I)].size();
        } catch (const std::exception &E) {
            Erros[size_t(I)] = MensagemDaExcecao(E);
            Aberto->Zip.reset();
        }
        Abertos.push_back(std::move(Aberto));
    }
    std::vector<TTarefa> Tarefas;
    Tarefas.reserve(Total);
    for (qsizetype I = 0; I < AArquivos.size(); ++I) {
        TArquivoAberto &Aberto = *Abertos[size_t(I)];
        if (Aberto.Zip) {
            const size_t Antes = Tarefas.size();
            try {
                LerDiretorio(Aberto.Zip.get(), AArquivos[I], quint16(I), Centrais[size_t(I)], Tarefas);
            } catch (const std::exception &E) {
                Erros[size_t(I)] = MensagemDaExcecao(E);
                Aberto.Zip.reset();
                Tarefas.resize(Antes);
            }
        }
        std::vector<EstruturaZip::TEntradaCentral>().swap(Centrais[size_t(I)]);
    }
    // Archives whose structure failed have no entries in the list.
    const int Threads = int(std::min<size_t>(size_t(std::max(QThread::idealThreadCount(), 1)), std::max<size_t>(Tarefas.size(), 1)));
    auto Conferencia = std::make_shared<TConferencia>(std::move(Abertos), std::move(Tarefas), AParar, ASenha.toUtf8());
    {
        // The calling thread is one of the readers; the others are workers.
        TTrabalhadores Leitores(u"Verificação do ZIP"_s);
        for (int I = 1; I < Threads; ++I)
            Leitores.Iniciar([Conferencia] { Conferencia->Ler(); });
        Conferencia->Ler();
        Leitores.Aguardar(-1);
    }
    for (size_t I = 0; I < Erros.size(); ++I)
        if (Erros[I].isEmpty())
            Erros[I] = Conferencia->Resultado(I);
    return Erros;
}

void TZipVerificador::VerificarCompleto(const QString &AArquivoZip, const std::atomic<bool> *AParar, const QString &ASenha)
{
    const std::vector<QString> Erros = VerificarCompletoVarios({AArquivoZip}, AParar, ASenha);
    if (!Erros.front().isEmpty())
        throw EErroArquivo(Erros.front());
}
