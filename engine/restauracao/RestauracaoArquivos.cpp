/*
 * Reads the entries of a backup ZIP and writes the chosen ones under a target folder. Opening the
 * archive, the password, the target folder and the entry headers are dealt with first, and a
 * problem there throws; after that each entry is handled alone, and its problem is counted in the
 * result while the others go on. Every file is written under a temporary name, checked for size
 * and CRC, and only then renamed, so a damaged or cancelled entry never takes a final name. Names
 * from the archive are cleaned first, and folders are checked against the resolved target before
 * use.
 */
#include "engine/restauracao/RestauracaoArquivos.h"

#include "engine/zip/LeitorZipAes.h"
#include "engine/zip/ZipVerificador.h"
#include "util/ErroLumivo.h"
#include "util/LumivoUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <zip.h>
#include <zlib.h>

#include <filesystem>
#include <memory>
#include <system_error>

using namespace Qt::StringLiterals;

namespace {

// Cancellation is checked and progress reported once per block of at most this size.
constexpr qint64 KBloco = 256 * 1024;
constexpr quint8 KSistemaUnix = 3;
// File type bits of the Unix mode an archive stores for an entry: fixed by
// the format, the same on every host (Windows has no S_ISLNK).
constexpr zip_uint32_t KTipoUnix = 0170000;
constexpr zip_uint32_t KTipoLink = 0120000;
constexpr zip_uint32_t KTipoPasta = 0040000;

// Discards instead of closing, because the archive is only read and has nothing to write back.
struct TFecharZip {
    void operator()(zip_t *AZip) const
    {
        if (AZip)
            zip_discard(AZip);
    }
};
using TZip = std::unique_ptr<zip_t, TFecharZip>;

// An entry handle belongs to its open archive, so it has to be released before the archive is.
struct TFecharEntrada {
    void operator()(zip_file_t *AEntrada) const
    {
        if (AEntrada)
            zip_fclose(AEntrada);
    }
};
using TEntradaAberta = std::unique_ptr<zip_file_t, TFecharEntrada>;

TZip AbrirZip(const QString &ACaminho)
{
    int Codigo = 0;
    // ZIP_RDONLY keeps libzip from creating or changing the backup.
    zip_t *Z = zip_open(QFile::encodeName(ACaminho).constData(), ZIP_RDONLY, &Codigo);
    if (!Z) {
        zip_error_t Erro;
        zip_error_init_with_code(&Erro, Codigo);
        // The text is copied into a QString before zip_error_fini frees the storage it points to.
        const QString Motivo = QString::fromUtf8(zip_error_strerror(&Erro));
        zip_error_fini(&Erro);
        throw EErroArquivo(u"Não foi possível abrir o arquivo de backup \"%1\": %2"_s.arg(ACaminho, Motivo));
    }
    return TZip(Z);
}

// Windows needs the wide form, since a narrow path would go through the local code page and could
// lose letters.
std::filesystem::path CaminhoFs(const QString &ACaminho)
{
#ifdef _WIN32
    return std::filesystem::path(ACaminho.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(ACaminho).toStdString());
#endif
}

// Replaces (or takes) the final name in one step.
bool Renomear(const QString &ADe, const QString &APara, QString *AErro)
{
    // The error_code form reports failure without throwing, so the caller can still remove its
    // temporary file.
    std::error_code E;
    std::filesystem::rename(CaminhoFs(ADe), CaminhoFs(APara), E);
    if (E && AErro)
        *AErro = QString::fromLocal8Bit(E.message().c_str());
    return !E;
}

bool DentroDe(const QString &ACanonico, const QString &ABase)
{
    // The slash makes the comparison stop at a whole folder name: with base /dados, /dados/x is
    // inside and /dados2 is not. A base that already ends in a slash, such as the root, gets no
    // second one.
    return ACanonico == ABase || ACanonico.startsWith(ABase.endsWith(u'/') ? ABase : ABase + u'/');
}

TEntradaArquivo LerEntrada(zip_t *AZip, zip_uint64_t AIndice)
{
    zip_stat_t St;
    zip_stat_init(&St);
    // The raw flag returns the name bytes as stored, so the choice of encoding is made below and
    // not by libzip.
    if (zip_stat_index(AZip, AIndice, ZIP_FL_ENC_RAW, &St) != 0)
        throw EErroArquivo(u"Entrada %1 ilegível: %2"_s.arg(AIndice).arg(QString::fromUtf8(zip_strerror(AZip))));
    TEntradaArquivo E;
    E.Indice = static_cast<int>(AIndice);
    const QByteArray Bruto(St.name ? St.name : "");
    const QString ComoUtf8 = QString::fromUtf8(Bruto);
    // Invalid bytes decode to the replacement character and do not encode back to themselves. A
    // lone byte E7 becomes EF BF BD, differs from the original, and is then read as Latin-1 "ç".
    if (ComoUtf8.toUtf8() == Bruto) {
        E.Nome = ComoUtf8;
    } else {
        // A legacy name (no UTF-8 flag, not valid UTF-8): read as Latin-1.
        E.Nome = QString::fromLatin1(Bruto);
        E.NomeBruto = true;
    }
    // Fields libzip does not mark as valid get a neutral value, and a missing time leaves Data
    // invalid, so no file time is set later.
    E.Tamanho = (St.valid & ZIP_STAT_SIZE) ? static_cast<qint64>(St.size) : 0;
    E.Compactado = (St.valid & ZIP_STAT_COMP_SIZE) ? static_cast<qint64>(St.comp_size) : 0;
    E.Crc = (St.valid & ZIP_STAT_CRC) ? St.crc : 0;
    E.Cifrada = (St.valid & ZIP_STAT_ENCRYPTION_METHOD) && St.encryption_method != ZIP_EM_NONE;
    if (St.valid & ZIP_STAT_MTIME)
        E.Data = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(St.mtime));
    E.Pasta = E.Nome.endsWith(u'/');
    zip_uint8_t Sistema = 0;
    zip_uint32_t Atributos = 0;
    if (zip_file_get_external_attributes(AZip, AIndice, 0, &Sistema, &Atributos) == 0 && Sistema == KSistemaUnix) {
        // The Unix mode sits in the upper 16 bits. Attributes A1FF0000 (hex) give mode 0120777
        // (octal), whose type bits are 0120000, a link.
        const zip_uint32_t Tipo = (Atributos >> 16) & KTipoUnix;
        E.Link = Tipo == KTipoLink;
        if (Tipo == KTipoPasta)
            E.Pasta = true;
    }
    return E;
}

// Restores entries one at a time over an archive it does not own. The outcome gathers in R, which
// the caller reads after Executar.
class TRestaurador
{
public:
    TRestaurador(zip_t *AZip, const TOpcoesRestauracao &AOpcoes, QString ABase)
        : FZip(AZip), FOpcoes(AOpcoes), FBase(std::move(ABase))
    {
    }

    TResultadoRestauracao R;

    void Registrar(const QString &ANivel, const QString &AMensagem, const QString &ADetalhe = QString()) const
    {
        if (FOpcoes.AoRegistrar)
            FOpcoes.AoRegistrar(ANivel, AMensagem, ADetalhe);
    }

    // Without a Cancelar flag in the options the restore cannot be cancelled.
    bool Cancelado() const { return FOpcoes.Cancelar && FOpcoes.Cancelar->load(); }

    // For an entry turned away by its kind, its name or its folder, before a temporary file exists
    // for it.
    void Recusar(const TEntradaArquivo &AEntrada, const QString &AMotivo)
    {
        ++R.Recusados;
        const QString Linha = u"Entrada recusada: %1 (%2)"_s.arg(AEntrada.Nome, AMotivo);
        R.Erros << Linha;
        Registrar(u"AVISO"_s, Linha);
    }

    // For an entry that was accepted but could not be written, read or put in place. Each entry is
    // reported at most once, so callers return right after this.
    void Falhar(const TEntradaArquivo &AEntrada, const QString &AMotivo)
    {
        ++R.Falhas;
        const QString Linha = u"Falha ao restaurar %1: %2"_s.arg(AEntrada.Nome, AMotivo);
        R.Erros << Linha;
        Registrar(u"ERRO"_s, Linha);
    }

    // Creates the folder (and its parents) inside the target; empty when it
    // would end outside it. Each part is looked at before anything is
    // created below it: a part that exists must lead (links resolved) to a
    // folder inside the target, so no folder is ever made through a link
    // that leaves it.
    QString PrepararPasta(const QString &ARelativa, QString *AMotivo)
    {
        QString Pasta = FBase;
        // An empty ARelativa has no parts and gives the target folder itself, which is how files
        // at the top of the archive are placed.
        for (const QString &Parte : ARelativa.split(u'/', Qt::SkipEmptyParts)) {
            Pasta += u'/' + Parte;
            const QFileInfo Info(Pasta);
            // exists() follows links and is false for a broken one, so isSymLink() is needed to
            // catch it; its canonical path is empty and the entry is refused.
            if (Info.exists() || Info.isSymLink()) {
                const QString Canonica = Info.canonicalFilePath();
                if (Canonica.isEmpty() || !DentroDe(Canonica, FBaseCanonica)) {
                    *AMotivo = u"a pasta %1 leva para fora da pasta de destino"_s.arg(Pasta);
                    return QString();
                }
                if (!QFileInfo(Canonica).isDir()) {
                    *AMotivo = u"%1 já existe e não é uma pasta"_s.arg(Pasta);
                    return QString();
                }
            } else if (!QDir().mkdir(Pasta)) {
                *AMotivo = u"não foi possível criar a pasta %1"_s.arg(Pasta);
                return QString();
            }
        }
        return Pasta;
    }

    void Executar(const QList<TEntradaArquivo> &AEntradas, qint64 ATotal)
    {
        // Resolved once, and only possible because Restaurar has already created the folder: a
        // missing path has no canonical form.
        FBaseCanonica = QFileInfo(FBase).canonicalFilePath();
        FTotal = ATotal;
        for (const TEntradaArquivo &E : AEntradas) {
            if (Cancelado()) {
                R.Cancelado = true;
                return;
            }
            RestaurarEntrada(E);
            // A cancellation in the middle of a file is noticed by CopiarDadosComo, which sets
            // this flag.
            if (R.Cancelado)
                return;
        }
    }

private:
    void RestaurarEntrada(const TEntradaArquivo &E)
    {
        if (E.Link) {
            Recusar(E, u"link simbólico"_s);
            return;
        }
        // Everything below works on the cleaned name. An empty one means an unsafe name or one
        // with no part left, such as "./".
        const QString Relativo = TRestauracaoArquivos::CaminhoSeguro(E.Nome);
        if (Relativo.isEmpty()) {
            Recusar(E, u"o nome sai da pasta de destino"_s);
            return;
        }
        QString Motivo;
        // A folder entry is only created; it does not count among the restored files.
        if (E.Pasta) {
            if (PrepararPasta(Relativo, &Motivo).isEmpty())
                Recusar(E, Motivo);
            return;
        }
        // For "dados/a.txt" Barra is 5, giving folder "dados" and file "a.txt". Without a slash it
        // is -1, so the target folder is used and mid(0) keeps the whole name.
        const qsizetype Barra = Relativo.lastIndexOf(u'/');
        const QString Pasta = PrepararPasta(Barra < 0 ? QString() : Relativo.left(Barra), &Motivo);
        if (Pasta.isEmpty()) {
            Recusar(E, Motivo);
            return;
        }
        QString Final = Pasta + u'/' + Relativo.mid(Barra + 1);
        if (E.NomeBruto)
            Registrar(u"AVISO"_s, u"Nome sem codificação UTF-8 restaurado como: %1"_s.arg(Final));

        // A name of its own, created new: a file of the user's that happens
        // to look like one, or another entry's, is never touched.
        QString Temporario;
        QFile Saida;
        for (int Tentativa = 0; !Saida.isOpen(); ++Tentativa) {
            Temporario = Pasta + u"/.lumivo-restaurando-"_s + QUuid::createUuid().toString(QUuid::Id128).left(16)
                         + u".tmp"_s;
            Saida.setFileName(Temporario);
            // NewOnly makes the open fail when the name is taken. Only that case draws another
            // name, for at most nine attempts; any other error, such as a missing permission,
            // fails the entry at once.
            if (!Saida.open(QIODevice::WriteOnly | QIODevice::NewOnly) && (Tentativa >= 8 || !QFileInfo::exists(Temporario))) {
                Falhar(E, Saida.errorString());
                return;
            }
        }
        const bool Copiado = CopiarDados(E, Saida);
        if (!Copiado) {
            // Closed before removal, since Windows does not delete an open file. The failure or
            // cancellation was already recorded by the copy.
            Saida.close();
            QFile::remove(Temporario);
            return;
        }
        // setFileTime needs the file open, and it comes after the copy has flushed, so no later
        // write moves the time again.
        if (E.Data.isValid())
            Saida.setFileTime(E.Data, QFileDevice::FileModificationTime);
        Saida.close();

        // The conflict is looked at only now, so the user is never asked about an entry whose data
        // turned out bad. A broken link also holds the name and counts as a conflict.
        const QFileInfo Existente(Final);
        if (Existente.exists() || Existente.isSymLink()) {
            // With nobody to ask, both files are kept and nothing is overwritten.
            const TConflitoRestauracao Escolha =
                FOpcoes.AoConflito ? FOpcoes.AoConflito(Final) : TConflitoRestauracao::ManterAmbos;
            if (Escolha == TConflitoRestauracao::Ignorar) {
                QFile::remove(Temporario);
                ++R.Ignorados;
                Registrar(u"AVISO"_s, u"Arquivo existente mantido, entrada ignorada: %1"_s.arg(Final));
                return;
            }
            if (Escolha == TConflitoRestauracao::ManterAmbos)
                Final = TRestauracaoArquivos::NomeManterAmbos(Final);
            else if (Existente.isDir()) {
                // A file cannot replace a folder, so this ends as a failure and the folder stays
                // as it is.
                QFile::remove(Temporario);
                Falhar(E, u"já existe uma pasta com esse nome: %1"_s.arg(Final));
                return;
            }
        }
        QString ErroRenomear;
        // The temporary file is in the same folder as the final name, which lets a plain rename do
        // the work without copying data again.
        if (!Renomear(Temporario, Final, &ErroRenomear)) {
            QFile::remove(Temporario);
            Falhar(E, ErroRenomear);
            return;
        }
        ++R.Restaurados;
        // The size from the header can be added because the copy has already matched it to the
        // bytes read.
        R.Bytes += E.Tamanho;
        R.Gravados << Final;
    }

    bool CopiarDados(const TEntradaArquivo &E, QFile &ASaida)
    {
        // An exception from the encrypted reader becomes a failure of this entry alone, so the
        // remaining entries are still restored.
        try {
            return CopiarDadosComo(E, ASaida);
        } catch (const std::exception &X) {
            Falhar(E, MensagemDaExcecao(X));
            return false;
        }
    }

    // An encrypted entry is read through TLeitorZipAes, any other by libzip.
    bool CopiarDadosComo(const TEntradaArquivo &E, QFile &ASaida)
    {
        std::unique_ptr<TLeitorZipAes> Cifrada;
        TEntradaAberta Entrada;
        if (E.Cifrada) {
            Cifrada = std::make_unique<TLeitorZipAes>(FZip, static_cast<zip_uint64_t>(E.Indice), FOpcoes.Senha.toUtf8(), QString());
        } else {
            Entrada.reset(zip_fopen_index(FZip, static_cast<zip_uint64_t>(E.Indice), 0));
            if (!Entrada) {
                Falhar(E, QString::fromUtf8(zip_strerror(FZip)));
                return false;
            }
        }
        QByteArray Bloco(KBloco, Qt::Uninitialized);
        uLong Crc = crc32(0L, Z_NULL, 0);
        qint64 Lidos = 0;
        for (;;) {
            if (Cancelado()) {
                // Not counted as a failure: the flag makes Executar stop, and the caller removes
                // the partial file.
                R.Cancelado = true;
                return false;
            }
            const zip_int64_t N = Cifrada ? Cifrada->Ler(Bloco.data(), Bloco.size())
                                          : zip_fread(Entrada.get(), Bloco.data(), static_cast<zip_uint64_t>(Bloco.size()));
            if (N < 0) {
                Falhar(E, QString::fromUtf8(zip_file_strerror(Entrada.get())));
                return false;
            }
            if (N == 0)
                break;
            Crc = crc32(Crc, reinterpret_cast<const Bytef *>(Bloco.constData()), static_cast<uInt>(N));
            // A short write, as on a full disk, counts as an error.
            if (ASaida.write(Bloco.constData(), N) != N) {
                Falhar(E, ASaida.errorString());
                return false;
            }
            Lidos += N;
            // Runs on across entries, so progress covers the whole selection and not one file.
            FFeitos += N;
            if (FOpcoes.AoProgresso)
                FOpcoes.AoProgresso(E.Nome, FFeitos, FTotal);
        }
        // An AE-2 encrypted entry stores no CRC; its authentication code was
        // checked at the end of the data instead.
        const bool SemCrc = E.Cifrada && E.Crc == 0;
        // A truncated entry is caught by its size even where no CRC can be compared.
        if (Lidos != E.Tamanho || (!SemCrc && static_cast<quint32>(Crc) != E.Crc)) {
            Falhar(E, u"conteúdo danificado (CRC ou tamanho não confere)"_s);
            return false;
        }
        // QFile buffers writes, so a last write error may show up only here, while the entry can
        // still be failed before its rename.
        if (!ASaida.flush()) {
            Falhar(E, ASaida.errorString());
            return false;
        }
        return true;
    }

    zip_t *FZip;
    // Held by reference: the options have to outlive the restorer.
    const TOpcoesRestauracao &FOpcoes;
    QString FBase;
    QString FBaseCanonica;
    qint64 FFeitos = 0;
    qint64 FTotal = 0;
};

} // namespace

QList<TEntradaArquivo> TRestauracaoArquivos::LerConteudo(const QString &AArquivoZip)
{
    TZip Z = AbrirZip(AArquivoZip);
    const zip_int64_t N = zip_get_num_entries(Z.get(), 0);
    QList<TEntradaArquivo> Lista;
    Lista.reserve(static_cast<qsizetype>(N));
    // One unreadable header throws and drops the whole listing.
    for (zip_int64_t I = 0; I < N; ++I)
        Lista << LerEntrada(Z.get(), static_cast<zip_uint64_t>(I));
    return Lista;
}

bool TRestauracaoArquivos::Selecionada(const QString &AEntrada, const QStringList &ASelecao)
{
    if (ASelecao.isEmpty())
        return true;
    for (const QString &S : ASelecao) {
        // An empty item selects everything, as an empty selection does.
        if (S.isEmpty() || AEntrada == S)
            return true;
        // Selecting "dados" takes "dados/a.txt" but not "dados2/a.txt", because the prefix
        // compared ends in a slash.
        const QString Prefixo = S.endsWith(u'/') ? S : S + u'/';
        if (AEntrada.startsWith(Prefixo))
            return true;
    }
    return false;
}

// Returns a relative path with forward slashes, or an empty one when the name must not be used.
// For example ".\a\\b" becomes "a/b", while "/a", "C:a" and "a/../b" give empty.
QString TRestauracaoArquivos::CaminhoSeguro(const QString &ANome)
{
    QString Nome = ANome;
    // Done before the checks, so that a name written with backslashes meets the same rules.
    Nome.replace(u'\\', u'/');
    if (Nome.startsWith(u'/'))
        return QString();
    if (Nome.size() >= 2 && Nome.at(1) == u':' && Nome.at(0).isLetter())
        return QString();
    QStringList Partes;
    for (const QString &P : Nome.split(u'/', Qt::SkipEmptyParts)) {
        if (P == u"."_s)
            continue;
        // Any ".." is refused, even one that would stay inside the target, and so is a NUL, which
        // could cut the path short in system calls.
        if (P == u".."_s || P.contains(QChar(0)))
            return QString();
        Partes << P;
    }
    return Partes.join(u'/');
}

QString TRestauracaoArquivos::NomeManterAmbos(const QString &ACaminho)
{
    const QFileInfo Info(ACaminho);
    const QString Pasta = Info.path();
    const QString Nome = Info.fileName();
    const qsizetype Ponto = Nome.lastIndexOf(u'.');
    // Splits at the last dot, so "nota.tar.gz" becomes "nota.tar (restaurado).gz". A dot in first
    // place is no extension: ".env" becomes ".env (restaurado)".
    const QString Base = Ponto > 0 ? Nome.left(Ponto) : Nome;
    const QString Ext = Ponto > 0 ? Nome.mid(Ponto) : QString();
    for (int N = 1;; ++N) {
        const QString Sufixo = N == 1 ? u" (restaurado)"_s : u" (restaurado %1)"_s.arg(N);
        const QString Candidato = Pasta + u'/' + Base + Sufixo + Ext;
        const QFileInfo C(Candidato);
        // A broken link also takes the name, so the search moves on to "(restaurado 2)" and so
        // forth.
        if (!C.exists() && !C.isSymLink())
            return Candidato;
    }
}

TResultadoRestauracao TRestauracaoArquivos::Restaurar(const QString &AArquivoZip, const TOpcoesRestauracao &AOpcoes)
{
    TZip Z = AbrirZip(AArquivoZip);
    // The password is checked once here, before the target folder is created, instead of failing
    // entry by entry.
    if (TZipVerificador::Cifrado(AArquivoZip)) {
        if (!TZipVerificador::SenhaConfere(AArquivoZip, AOpcoes.Senha))
            throw ESenhaArquivo(u"Senha incorreta para %1"_s.arg(QFileInfo(AArquivoZip).fileName()));
    }
    // An absolute path keeps the restore independent of the working directory.
    const QString Base = QDir::cleanPath(QDir(AOpcoes.PastaDestino).absolutePath());
    if (!QDir().mkpath(Base))
        throw EErroArquivo(u"Não foi possível criar a pasta de destino: %1"_s.arg(Base));

    QList<TEntradaArquivo> Escolhidas;
    qint64 Total = 0;
    const zip_int64_t N = zip_get_num_entries(Z.get(), 0);
    for (zip_int64_t I = 0; I < N; ++I) {
        TEntradaArquivo E = LerEntrada(Z.get(), static_cast<zip_uint64_t>(I));
        if (!Selecionada(E.Nome, AOpcoes.Selecao))
            continue;
        // Folders carry no data to copy, so they stay out of the total that progress is measured
        // against.
        if (!E.Pasta)
            Total += E.Tamanho;
        Escolhidas << std::move(E);
    }

    // Uses the archive held by Z and the caller's options, both of which live until this method
    // returns.
    TRestaurador Restaurador(Z.get(), AOpcoes, Base);
    Restaurador.Registrar(u"INFO"_s, u"Restauração iniciada: %1 → %2"_s.arg(AArquivoZip, Base),
                          u"%1 entradas selecionadas, %2"_s.arg(Escolhidas.size()).arg(TLumivoUtil::FormatarBytes(Total)));
    Restaurador.Executar(Escolhidas, Total);
    TResultadoRestauracao R = Restaurador.R;
    const QString Resumo = u"%1 arquivos restaurados (%2) em %3; %4 ignorados, %5 recusados, %6 falhas"_s
                               .arg(R.Restaurados)
                               .arg(TLumivoUtil::FormatarBytes(R.Bytes), Base)
                               .arg(R.Ignorados)
                               .arg(R.Recusados)
                               .arg(R.Falhas);
    // A cancelled restore still returns its counts: files already renamed stay in place and are
    // listed in R.Gravados.
    if (R.Cancelado)
        Restaurador.Registrar(u"AVISO"_s, u"Restauração cancelada pelo usuário: "_s + Resumo);
    else
        Restaurador.Registrar(u"INFO"_s, u"Restauração concluída: "_s + Resumo);
    return R;
}
