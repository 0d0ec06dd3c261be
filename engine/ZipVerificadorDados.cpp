// Full verification: decompresses every entry and compares what comes out
// with the central directory.
#include "engine/ZipVerificador.h"

#include "util/ErroLumivo.h"
#include "util/Trabalhadores.h"

#include <QFile>
#include <QThread>

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Bytes asked of libzip per read: 1 << 20 is 1,048,576, small enough for the uInt length that
// crc32 takes. Each reader allocates one buffer of this size.
constexpr zip_uint64_t KBloco = 1 << 20;

struct TFecharZip
{
    // The archive is only read, so there are no changes to write back: zip_discard just frees the
    // handle, with no result to check.
    void operator()(zip_t *AZip) const { zip_discard(AZip); }
};
using TZip = std::unique_ptr<zip_t, TFecharZip>;

struct TFecharEntrada
{
    void operator()(zip_file_t *AEntrada) const { zip_fclose(AEntrada); }
};

struct TEntrada
{
    // Position in the archive, kept because sorting the list by size separates an entry's place in
    // the list from its libzip index.
    zip_uint64_t Indice = 0;
    QString Nome;
    zip_uint64_t Tamanho = 0;
    zip_uint64_t Comprimido = 0;
    quint32 Crc = 0;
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
    // When the open fails there is no handle to ask for the error text, only Codigo; the message
    // is therefore built through a temporary zip_error_t, which must be released after its text
    // has been copied.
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

// What the central directory says of every entry, largest compressed first:
// with the big entries started early, the small ones fill the other threads.
std::vector<TEntrada> LerDiretorio(zip_t *AZip, const QString &AArquivo)
{
    std::vector<TEntrada> Lista;
    const zip_int64_t Qtd = zip_get_num_entries(AZip, 0);
    // libzip reports a missing archive as -1; clamping keeps that from becoming a huge size_t in
    // reserve.
    Lista.reserve(size_t(std::max<zip_int64_t>(Qtd, 0)));
    for (zip_int64_t I = 0; I < Qtd; ++I) {
        zip_stat_t St;
        zip_stat_init(&St);
        if (zip_stat_index(AZip, zip_uint64_t(I), ZIP_FL_ENC_GUESS, &St) != 0)
            throw EErroArquivo(u"Arquivo compactado \"%1\": a entrada %2 não pode ser lida: %3"_s.arg(
                AArquivo, QString::number(I), QString::fromUtf8(zip_strerror(AZip))));
        // libzip marks in St.valid which fields it could fill. Without the size or the CRC,
        // LerEntrada would compare against a meaningless value, so a missing field counts as
        // damage.
        const zip_uint64_t Precisa = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC;
        if ((St.valid & Precisa) != Precisa)
            throw EErroArquivo(u"Arquivo compactado danificado \"%1\": diretório central incompleto na entrada %2"_s.arg(
                AArquivo, QString::number(I)));
        Lista.push_back({zip_uint64_t(I), QString::fromUtf8(St.name), St.size, St.comp_size, St.crc});
    }
    std::stable_sort(Lista.begin(), Lista.end(),
                     [](const TEntrada &A, const TEntrada &B) { return A.Comprimido > B.Comprimido; });
    return Lista;
}

// Shared by the threads of one verification.
class TConferencia
{
public:
    // AParar may be null, meaning nobody can stop the check from outside. The flag is not owned
    // and must outlive the readers.
    TConferencia(QString AArquivo, std::vector<TEntrada> AEntradas, const std::atomic<bool> *AParar)
        : FArquivo(std::move(AArquivo)), FEntradas(std::move(AEntradas)), FPararDeFora(AParar) {}

    // One reader: its own libzip handle, entries taken from the shared list
    // until it is empty or something failed.
    void Ler() noexcept
    {
        // Ler is noexcept and also runs on worker threads, so a failure is stored by Falhar
        // instead of leaving the thread; Concluir throws it later on the caller's thread.
        try {
            TZip Zip = Abrir(FArquivo);
            std::vector<char> Buffer(KBloco);
            // fetch_add gives each index to one reader only. With 3 entries and 2 readers, indexes
            // 0 to 2 are read and 3 and 4 merely end the two loops.
            for (size_t I = FProxima.fetch_add(1); I < FEntradas.size() && !Parar(); I = FProxima.fetch_add(1))
                LerEntrada(Zip.get(), FEntradas[I], Buffer);
        } catch (const std::exception &E) {
            Falhar(MensagemDaExcecao(E));
        }
    }

    void Concluir() const
    {
        std::lock_guard L(FMutex);
        // A recorded failure comes before the stop request, so damage already found is not
        // reported as a mere interruption. Call this only after the readers have ended, or a later
        // failure would be missed.
        if (!FErro.isEmpty())
            throw EErroArquivo(FErro);
        if (FPararDeFora && FPararDeFora->load())
            throw EErroArquivo(u"Verificação do arquivo compactado \"%1\" interrompida."_s.arg(FArquivo));
    }

private:
    bool Parar() const { return FFalhou.load() || (FPararDeFora && FPararDeFora->load()); }

    void Falhar(const QString &AMotivo)
    {
        std::lock_guard L(FMutex);
        // The first reason is kept; later ones are dropped. Setting FFalhou makes the other
        // readers leave at their next check.
        if (FErro.isEmpty())
            FErro = AMotivo;
        FFalhou.store(true);
    }

    [[noreturn]] void Danificada(const TEntrada &AEntrada, const QString &AMotivo) const
    {
        throw EErroArquivo(u"Arquivo compactado danificado \"%1\": entrada \"%2\": %3"_s.arg(FArquivo, AEntrada.Nome, AMotivo));
    }

    void LerEntrada(zip_t *AZip, const TEntrada &AEntrada, std::vector<char> &ABuffer) const
    {
        // With flags 0 libzip hands out decompressed data, which is what the size and CRC of the
        // central directory describe.
        std::unique_ptr<zip_file_t, TFecharEntrada> Arq(zip_fopen_index(AZip, AEntrada.Indice, 0));
        if (!Arq)
            Danificada(AEntrada, u"não pode ser aberta: "_s + QString::fromUtf8(zip_strerror(AZip)));
        uLong Crc = crc32(0L, Z_NULL, 0);
        zip_uint64_t Lidos = 0;
        for (;;) {
            // Checked before every block, so even a huge entry stops soon. The half-read entry is
            // not compared; Concluir reports the failure or the stop, which relies on the outside
            // flag staying set.
            if (Parar())
                return;
            const zip_int64_t N = zip_fread(Arq.get(), ABuffer.data(), KBloco);
            if (N < 0)
                Danificada(AEntrada, u"dados ilegíveis: "_s + QString::fromUtf8(zip_file_strerror(Arq.get())));
            if (N == 0)
                break;
            Crc = crc32(Crc, reinterpret_cast<const Bytef *>(ABuffer.data()), uInt(N));
            Lidos += zip_uint64_t(N);
        }
        // An empty entry passes with 0 bytes read and the starting CRC of 0, the CRC-32 of no
        // data.
        if (Lidos != AEntrada.Tamanho)
            Danificada(AEntrada, u"tamanho %1 difere do diretório central (%2)"_s.arg(
                QString::number(Lidos), QString::number(AEntrada.Tamanho)));
        if (quint32(Crc) != AEntrada.Crc)
            Danificada(AEntrada, u"CRC-32 %1 difere do diretório central (%2)"_s.arg(
                QString::number(quint32(Crc), 16).rightJustified(8, QLatin1Char('0')),
                QString::number(AEntrada.Crc, 16).rightJustified(8, QLatin1Char('0'))));
    }

    const QString FArquivo;
    const std::vector<TEntrada> FEntradas;
    const std::atomic<bool> *FPararDeFora;
    std::atomic<size_t> FProxima{0};
    std::atomic<bool> FFalhou{false};
    mutable std::mutex FMutex;
    QString FErro;
};

} // namespace

void TZipVerificador::VerificarCompleto(const QString &AArquivoZip, const std::atomic<bool> *AParar)
{
    // The structural check comes first because it decompresses nothing: an archive that fails it
    // throws before any thread is started.
    Verificar(AArquivoZip);

    std::vector<TEntrada> Entradas;
    {
        TZip Zip = Abrir(AArquivoZip);
        Entradas = LerDiretorio(Zip.get(), AArquivoZip);
    }
    // Never more readers than entries: 8 cores and 3 entries give 3. An empty archive gives 0, yet
    // the calling thread still runs Ler and finds the list finished. The count is taken before the
    // next statement moves Entradas away.
    const int Threads = int(std::min<size_t>(size_t(std::max(QThread::idealThreadCount(), 1)), Entradas.size()));
    auto Conferencia = std::make_shared<TConferencia>(AArquivoZip, std::move(Entradas), AParar);
    {
        // The calling thread is one of the readers; the others are workers.
        TTrabalhadores Leitores(u"Verificação do ZIP"_s);
        for (int I = 1; I < Threads; ++I)
            Leitores.Iniciar([Conferencia] { Conferencia->Ler(); });
        Conferencia->Ler();
        Leitores.Aguardar(-1);
    }
    Conferencia->Concluir();
}
