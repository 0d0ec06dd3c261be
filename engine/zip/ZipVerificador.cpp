#include "engine/zip/ZipVerificador.h"

#include "engine/zip/ZipAes.h"
#include "util/ErroLumivo.h"

#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr quint32 KAssinaturaLocal = 0x04034b50;
constexpr quint32 KAssinaturaCentral = 0x02014b50;
constexpr quint32 KAssinaturaFim = 0x06054b50;
constexpr quint32 KAssinaturaFim64 = 0x06064b50;
constexpr quint32 KAssinaturaLocalizador64 = 0x07064b50;
constexpr quint64 KMax16 = 0xFFFF;
constexpr quint64 KMax32 = 0xFFFFFFFFu;
constexpr qint64 KTamFim = 22;
constexpr qint64 KTamLocalizador64 = 20;
constexpr qint64 KTamFim64 = 56;
constexpr qint64 KTamCentral = 46;
constexpr qint64 KTamLocal = 30;

quint64 Ler(const QByteArray &ADados, qint64 APos, int ABytes)
{
    quint64 Valor = 0;
    for (int I = ABytes - 1; I >= 0; --I)
        Valor = (Valor << 8) | quint8(ADados[APos + I]);
    return Valor;
}

struct TEntradaCentral
{
    QString Nome;
    quint16 Metodo = 0;
    quint64 Offset = 0;
};

// Minimal reader of the end records and the central directory, only for
// what libzip does not tell: where each local header is.
class TLeitorCentral
{
public:
    explicit TLeitorCentral(const QString &ACaminho)
        : FArquivo(ACaminho), FCaminho(ACaminho)
    {
        if (!FArquivo.open(QIODevice::ReadOnly))
            throw EErroArquivo(
                u"Não foi possível abrir o arquivo compactado \"%1\": %2"_s.arg(ACaminho, FArquivo.errorString()));
        FTamanho = FArquivo.size();
    }

    QByteArray LerEm(qint64 APos, qint64 ATam)
    {
        if (APos < 0 || ATam < 0 || APos > FTamanho || ATam > FTamanho - APos)
            Falhar(u"estrutura aponta para fora do arquivo"_s);
        QByteArray Dados;
        if (!FArquivo.seek(APos) || (Dados = FArquivo.read(ATam)).size() != ATam)
            throw EErroArquivo(
                u"Falha ao ler o arquivo compactado \"%1\": %2"_s.arg(FCaminho, FArquivo.errorString()));
        return Dados;
    }

    [[noreturn]] void Falhar(const QString &AMotivo) const
    {
        throw EErroArquivo(u"Arquivo compactado danificado \"%1\": %2"_s.arg(FCaminho, AMotivo));
    }

    std::vector<TEntradaCentral> Entradas()
    {
        // End of central directory: the last signature that fits with its comment.
        const qint64 Cauda = std::min<qint64>(FTamanho, KTamFim + 0xFFFF);
        const QByteArray Fim = LerEm(FTamanho - Cauda, Cauda);
        qint64 PosFim = -1;
        for (qint64 P = Cauda - KTamFim; P >= 0; --P) {
            if (Ler(Fim, P, 4) == KAssinaturaFim && P + KTamFim + qint64(Ler(Fim, P + 20, 2)) <= Cauda) {
                PosFim = P;
                break;
            }
        }
        if (PosFim < 0)
            Falhar(u"registro de fim do diretório central não encontrado"_s);
        quint64 Qtd = Ler(Fim, PosFim + 10, 2);
        quint64 TamCentral = Ler(Fim, PosFim + 12, 4);
        quint64 InicioCentral = Ler(Fim, PosFim + 16, 4);
        const qint64 PosFimAbs = FTamanho - Cauda + PosFim;
        if (Qtd == KMax16 || TamCentral == KMax32 || InicioCentral == KMax32) {
            if (PosFimAbs < KTamLocalizador64)
                Falhar(u"localizador ZIP64 ausente"_s);
            const QByteArray Loc = LerEm(PosFimAbs - KTamLocalizador64, KTamLocalizador64);
            if (Ler(Loc, 0, 4) != KAssinaturaLocalizador64)
                Falhar(u"localizador ZIP64 ausente"_s);
            const QByteArray Fim64 = LerEm(qint64(std::min<quint64>(Ler(Loc, 8, 8), quint64(FTamanho))), KTamFim64);
            if (Ler(Fim64, 0, 4) != KAssinaturaFim64)
                Falhar(u"registro de fim ZIP64 danificado"_s);
            Qtd = Ler(Fim64, 32, 8);
            TamCentral = Ler(Fim64, 40, 8);
            InicioCentral = Ler(Fim64, 48, 8);
        }
        if (InicioCentral > quint64(FTamanho) || TamCentral > quint64(FTamanho))
            Falhar(u"diretório central fora do arquivo"_s);
        const QByteArray Central = LerEm(qint64(InicioCentral), qint64(TamCentral));

        std::vector<TEntradaCentral> Lista;
        qint64 P = 0;
        for (quint64 I = 0; I < Qtd; ++I) {
            if (P + KTamCentral > Central.size() || Ler(Central, P, 4) != KAssinaturaCentral)
                Falhar(u"diretório central danificado"_s);
            TEntradaCentral E;
            E.Metodo = quint16(Ler(Central, P + 10, 2));
            const bool Comprimido64 = Ler(Central, P + 20, 4) == KMax32;
            const bool Original64 = Ler(Central, P + 24, 4) == KMax32;
            const qint64 TamNome = qint64(Ler(Central, P + 28, 2));
            const qint64 TamExtra = qint64(Ler(Central, P + 30, 2));
            const qint64 TamComentario = qint64(Ler(Central, P + 32, 2));
            E.Offset = Ler(Central, P + 42, 4);
            const qint64 Total = KTamCentral + TamNome + TamExtra + TamComentario;
            if (P + Total > Central.size())
                Falhar(u"diretório central danificado"_s);
            E.Nome = QString::fromUtf8(Central.mid(P + KTamCentral, TamNome));
            if (E.Offset == KMax32) {
                // The ZIP64 extra holds, in this order, only the fields that overflowed.
                qint64 X = P + KTamCentral + TamNome;
                const qint64 FimExtra = X + TamExtra;
                bool Achou = false;
                while (X + 4 <= FimExtra) {
                    const quint64 Id = Ler(Central, X, 2);
                    const qint64 Tam = qint64(Ler(Central, X + 2, 2));
                    if (X + 4 + Tam > FimExtra)
                        break;
                    if (Id == 0x0001) {
                        const qint64 Pos = 8 * (int(Original64) + int(Comprimido64));
                        if (Pos + 8 <= Tam) {
                            E.Offset = Ler(Central, X + 4 + Pos, 8);
                            Achou = true;
                        }
                        break;
                    }
                    X += 4 + Tam;
                }
                if (!Achou)
                    Falhar(u"campo ZIP64 ausente na entrada \"%1\""_s.arg(E.Nome));
            }
            Lista.push_back(std::move(E));
            P += Total;
        }
        return Lista;
    }

private:
    QFile FArquivo;
    QString FCaminho;
    qint64 FTamanho = 0;
};

struct TFecharZip
{
    void operator()(zip_t *AZip) const { zip_discard(AZip); }
};
using TZip = std::unique_ptr<zip_t, TFecharZip>;

TZip AbrirZip(const QString &AArquivoZip)
{
#ifdef Q_OS_WIN
    const QByteArray Nome = AArquivoZip.toUtf8(); // libzip takes UTF-8 names on Windows
#else
    const QByteArray Nome = QFile::encodeName(AArquivoZip);
#endif
    int Codigo = 0;
    TZip Zip(zip_open(Nome.constData(), ZIP_RDONLY, &Codigo));
    if (!Zip) {
        zip_error_t Erro;
        zip_error_init_with_code(&Erro, Codigo);
        const QString Motivo = QString::fromUtf8(zip_error_strerror(&Erro));
        zip_error_fini(&Erro);
        throw EErroArquivo(u"Arquivo compactado inválido \"%1\": %2"_s.arg(AArquivoZip, Motivo));
    }
    return Zip;
}

bool EntradaCifrada(zip_t *AZip, zip_uint64_t AIndice)
{
    zip_stat_t St;
    zip_stat_init(&St);
    return zip_stat_index(AZip, AIndice, 0, &St) == 0 && (St.valid & ZIP_STAT_ENCRYPTION_METHOD)
        && St.encryption_method != ZIP_EM_NONE;
}

[[noreturn]] void SenhaIncorreta(const QString &AArquivoZip)
{
    throw ESenhaArquivo(u"Senha incorreta para %1"_s.arg(QFileInfo(AArquivoZip).fileName()));
}

// Opens an encrypted entry with the password, which libzip checks against
// the entry's check value. Null when it does not open for another reason.
zip_file_t *AbrirComSenha(zip_t *AZip, zip_uint64_t AIndice, const QByteArray &ASenha, const QString &AArquivoZip)
{
    zip_file_t *Entrada = zip_fopen_index_encrypted(AZip, AIndice, 0, ASenha.constData());
    if (!Entrada && zip_error_code_zip(zip_get_error(AZip)) == ZIP_ER_WRONGPASSWD)
        SenhaIncorreta(AArquivoZip);
    return Entrada;
}

// The method of an AES entry's data, from its extra field 0x9901 in the
// local header AHeader (read at AOffset); 0xFFFF when the field is missing
// or not one of AE-1/AE-2 with a known key size.
quint16 MetodoReal(TLeitorCentral &ALeitor, const QByteArray &AHeader, quint64 AOffset)
{
    const qint64 TamNome = qint64(Ler(AHeader, 26, 2));
    const qint64 TamExtra = qint64(Ler(AHeader, 28, 2));
    const QByteArray Extra = ALeitor.LerEm(qint64(AOffset) + KTamLocal + TamNome, TamExtra);
    for (qint64 X = 0; X + 4 <= TamExtra;) {
        const quint64 Id = Ler(Extra, X, 2);
        const qint64 Tam = qint64(Ler(Extra, X + 2, 2));
        if (X + 4 + Tam > TamExtra)
            break;
        if (Id == ZipAes::KIdExtra && Tam == 7) {
            const quint64 Versao = Ler(Extra, X + 4, 2);
            const quint64 Forca = Ler(Extra, X + 8, 1);
            if ((Versao == 1 || Versao == 2) && Extra.mid(X + 6, 2) == "AE" && Forca >= 1 && Forca <= 3)
                return quint16(Ler(Extra, X + 9, 2));
            break;
        }
        X += 4 + Tam;
    }
    return 0xFFFF;
}

} // namespace

void TZipVerificador::Verificar(const QString &AArquivoZip, const QString &ASenha)
{
    const TZip Zip = AbrirZip(AArquivoZip);
    const QByteArray Senha = ASenha.toUtf8();
    // The password is tried on the first encrypted entry: each try derives
    // keys on purpose slowly, and the full verification tries every entry.
    bool SenhaTestada = false;
    const zip_int64_t Qtd = zip_get_num_entries(Zip.get(), 0);
    for (zip_int64_t I = 0; I < Qtd; ++I) {
        zip_file_t *Entrada = nullptr;
        if (!EntradaCifrada(Zip.get(), zip_uint64_t(I)))
            Entrada = zip_fopen_index(Zip.get(), zip_uint64_t(I), 0);
        else if (!Senha.isEmpty() && !SenhaTestada) {
            Entrada = AbrirComSenha(Zip.get(), zip_uint64_t(I), Senha, AArquivoZip);
            SenhaTestada = true;
        } else
            Entrada = zip_fopen_index(Zip.get(), zip_uint64_t(I), ZIP_FL_ENCRYPTED);
        if (!Entrada) {
            const char *Nome = zip_get_name(Zip.get(), zip_uint64_t(I), ZIP_FL_ENC_GUESS);
            throw EErroArquivo(u"Arquivo compactado \"%1\": a entrada \"%2\" não pode ser lida: %3"_s.arg(
                AArquivoZip, QString::fromUtf8(Nome ? Nome : ""), QString::fromUtf8(zip_strerror(Zip.get()))));
        }
        zip_fclose(Entrada);
    }

    TLeitorCentral Leitor(AArquivoZip);
    const std::vector<TEntradaCentral> Entradas = Leitor.Entradas();
    if (qint64(Entradas.size()) != Qtd)
        Leitor.Falhar(u"quantidade de entradas não confere"_s);
    for (const TEntradaCentral &E : Entradas) {
        const QByteArray Local = Leitor.LerEm(qint64(std::min<quint64>(E.Offset, quint64(std::numeric_limits<qint64>::max()))), KTamLocal);
        if (Ler(Local, 0, 4) != KAssinaturaLocal)
            Leitor.Falhar(u"cabeçalho local da entrada \"%1\" não encontrado"_s.arg(E.Nome));
        auto Metodo = quint16(Ler(Local, 8, 2));
        if (Metodo != E.Metodo)
            Leitor.Falhar(u"método de compressão do cabeçalho local da entrada \"%1\" difere do diretório central"_s.arg(E.Nome));
        if (Metodo == ZipAes::KMetodo) {
            Metodo = MetodoReal(Leitor, Local, E.Offset);
            if (Metodo == 0xFFFF)
                Leitor.Falhar(u"campo de criptografia AES ausente ou inválido na entrada \"%1\""_s.arg(E.Nome));
        }
        if (!zip_compression_method_supported(Metodo, 0))
            Leitor.Falhar(u"método de compressão %1 não suportado na entrada \"%2\""_s.arg(QString::number(Metodo), E.Nome));
    }
}

bool TZipVerificador::Cifrado(const QString &AArquivoZip)
{
    const TZip Zip = AbrirZip(AArquivoZip);
    const zip_int64_t Qtd = zip_get_num_entries(Zip.get(), 0);
    for (zip_int64_t I = 0; I < Qtd; ++I)
        if (EntradaCifrada(Zip.get(), zip_uint64_t(I)))
            return true;
    return false;
}

bool TZipVerificador::SenhaConfere(const QString &AArquivoZip, const QString &ASenha)
{
    const TZip Zip = AbrirZip(AArquivoZip);
    const QByteArray Senha = ASenha.toUtf8();
    const zip_int64_t Qtd = zip_get_num_entries(Zip.get(), 0);
    for (zip_int64_t I = 0; I < Qtd; ++I) {
        if (!EntradaCifrada(Zip.get(), zip_uint64_t(I)))
            continue;
        if (Senha.isEmpty())
            return false;
        try {
            zip_file_t *Entrada = AbrirComSenha(Zip.get(), zip_uint64_t(I), Senha, AArquivoZip);
            if (!Entrada)
                throw EErroArquivo(u"Arquivo compactado \"%1\": a entrada %2 não pode ser lida: %3"_s.arg(
                    AArquivoZip, QString::number(I), QString::fromUtf8(zip_strerror(Zip.get()))));
            zip_fclose(Entrada);
        } catch (const ESenhaArquivo &) {
            return false;
        }
        // One entry tells: every entry of an archive of ours has the same password.
        return true;
    }
    return true;
}
