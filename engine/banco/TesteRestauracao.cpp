/*
 * Checks that a Firebird dump can be restored by giving it to gbak -c, opening the resulting
 * database and counting the rows of its user tables. The dump arrives either as a file that gbak
 * opens itself or as an archive entry pumped block by block into gbak's standard input. Both
 * routes pick unique names for the temporary files, register them for deletion first and end in
 * the same counting step. Failures of gbak, the archive or the count come back as text in the
 * result; the count itself throws, and the step that calls it here turns that into text.
 */
#include "engine/banco/TesteRestauracao.h"

#include "engine/zip/LeitorZipAes.h"
#include "store/ErroBanco.h"
#include "util/ErroLumivo.h"
#include "util/ProcessoExterno.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <zip.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Removes the given files when the scope ends, whatever path it ends by.
class TRemoverAoSair
{
public:
    explicit TRemoverAoSair(QStringList AArquivos) : FArquivos(std::move(AArquivos)) {}
    ~TRemoverAoSair()
    {
        // The paths are listed before the files exist; QFile::remove just returns false for a
        // missing one, so an early return is fine.
        for (const QString &A : std::as_const(FArquivos))
            QFile::remove(A);
    }
    // A copy would delete the same files at the end of its own scope, while the first owner still
    // needed them.
    TRemoverAoSair(const TRemoverAoSair &) = delete;
    TRemoverAoSair &operator=(const TRemoverAoSair &) = delete;

private:
    QStringList FArquivos;
};

QString LerTexto(const QString &ACaminho)
{
    QFile F(ACaminho);
    if (!F.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(F.readAll());
}

// A table name comes from the restored file: it is only ever used as a
// quoted identifier.
QString Identificador(const QString &ANome)
{
    QString N = ANome;
    // A quote inside the name is doubled before the outer ones go on: A"B becomes "A""B".
    N.replace(u"\""_s, u"\"\""_s);
    return u"\""_s + N + u"\""_s;
}

// The one dump entry of a dump archive, read as plain data (decrypted when
// the archive is encrypted; libzip checks the CRC of a plain one at its end).
class TLeitorDump
{
public:
    TLeitorDump(const QString &AZip, const QString &ASenha)
    {
        int Codigo = 0;
        FZip = zip_open(QFile::encodeName(AZip).constData(), ZIP_RDONLY, &Codigo);
        if (!FZip)
            throw EErroArquivo(u"Não foi possível abrir %1 (libzip %2)."_s.arg(AZip).arg(Codigo));
        zip_int64_t Indice = -1;
        const zip_int64_t Qtd = zip_get_num_entries(FZip, 0);
        for (zip_int64_t I = 0; I < Qtd; ++I) {
            // The raw name comes without charset conversion, which is enough to test an ASCII
            // suffix. Lower-casing lets .FBK match too, and an entry without a name is skipped.
            const char *Nome = zip_get_name(FZip, zip_uint64_t(I), ZIP_FL_ENC_RAW);
            if (Nome && QByteArray(Nome).toLower().endsWith(".fbk")) {
                if (Indice >= 0)
                    throw EErroArquivo(u"O arquivo %1 tem mais de um dump (.fbk)."_s.arg(AZip));
                Indice = I;
            }
        }
        if (Indice < 0)
            throw EErroArquivo(u"O arquivo %1 não contém um dump (.fbk)."_s.arg(AZip));
        zip_stat_t Info;
        zip_stat_init(&Info);
        if (zip_stat_index(FZip, zip_uint64_t(Indice), 0, &Info) != 0)
            throw EErroArquivo(QString::fromUtf8(zip_strerror(FZip)));
        // The method counts only when libzip marked the field as filled in. After construction
        // either FCifrada or FEntrada is set, not both, and Ler relies on that to choose its
        // source.
        if ((Info.valid & ZIP_STAT_ENCRYPTION_METHOD) && Info.encryption_method != ZIP_EM_NONE) {
            FCifrada = std::make_unique<TLeitorZipAes>(FZip, zip_uint64_t(Indice), ASenha.toUtf8(), AZip);
        } else {
            FEntrada = zip_fopen_index(FZip, zip_uint64_t(Indice), 0);
            if (!FEntrada)
                throw EErroArquivo(QString::fromUtf8(zip_strerror(FZip)));
        }
    }
    ~TLeitorDump()
    {
        // The decrypting reader was built on FZip, so it has to go before the archive is closed.
        FCifrada.reset();
        if (FEntrada)
            zip_fclose(FEntrada);
        if (FZip)
            zip_discard(FZip);
    }
    TLeitorDump(const TLeitorDump &) = delete;
    TLeitorDump &operator=(const TLeitorDump &) = delete;

    // Up to ATam bytes; 0 at the end. Throws when the data is damaged.
    qint64 Ler(char *ADestino, qint64 ATam)
    {
        if (FCifrada)
            return FCifrada->Ler(ADestino, ATam);
        const zip_int64_t N = zip_fread(FEntrada, ADestino, zip_uint64_t(ATam));
        if (N < 0)
            throw EErroArquivo(QString::fromUtf8(zip_file_strerror(FEntrada)));
        return N;
    }

private:
    zip_t *FZip = nullptr;
    zip_file_t *FEntrada = nullptr;
    std::unique_ptr<TLeitorZipAes> FCifrada;
};

// gbak's end as the short reason of a failed test restore.
QString ErroDoGbak(const TResultadoProcesso &R)
{
    // The order matters: an exit code means something only for a process that started and ended by
    // itself, so the other three endings are tested first.
    if (!R.Iniciou)
        return u"Falha ao iniciar gbak (código %1)."_s.arg(R.CodigoErroSistema);
    if (R.Interrompido)
        return u"Restauração de teste interrompida."_s;
    if (R.TempoEsgotado)
        return u"Timeout: a restauração de teste demorou demais."_s;
    return u"GBak -c encerrou com código de erro: %1"_s.arg(R.CodigoSaida);
}

// A restore that gbak finished is judged by opening the new database and
// counting its rows; gbak's messages explain a database that does not open.
void ContarRestaurado(TResultadoTesteRestauracao &ARes, const QString &ABanco, const QString &AUsuario,
                      const QString &ASaidaGbak)
{
    try {
        // Ok is set only once the count has returned; an exception leaves it false and fills Erro
        // and Detalhe instead.
        ARes.Linhas = TTesteRestauracao::ContarLinhas(ABanco, AUsuario);
        ARes.Ok = true;
    } catch (const std::exception &E) {
        ARes.Erro = u"O banco restaurado não abre: "_s + MensagemDaExcecao(E);
        ARes.Detalhe = TTesteRestauracao::UltimasLinhas(LerTexto(ASaidaGbak), 12);
    }
}

} // namespace

QString TTesteRestauracao::UltimasLinhas(const QString &ATexto, int AQtd)
{
    QStringList Linhas;
    const QStringList Todas = ATexto.split(QRegularExpression(u"[\r\n]+"_s), Qt::SkipEmptyParts);
    // Starts AQtd lines from the end, clamped at 0: with 20 lines and AQtd 12 it begins at index
    // 8, with 5 lines it begins at 0 and takes them all.
    for (qsizetype I = qMax<qsizetype>(0, Todas.size() - AQtd); I < Todas.size(); ++I)
        Linhas << Todas.at(I).trimmed();
    return Linhas.join(u"\n"_s);
}

QList<QPair<QString, qint64>> TTesteRestauracao::ContarLinhas(const QString &ABanco, const QString &AUsuario)
{
    QList<QPair<QString, qint64>> Res;
    const QString Nome = u"restauracao-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString Erro;
    {
        // This block ends the life of Db and its queries before removeDatabase is called, as Qt
        // requires: a connection must not be removed while objects still refer to it.
        QSqlDatabase Db = QSqlDatabase::addDatabase(u"QIBASE"_s, Nome);
        Db.setDatabaseName(ABanco);
        Db.setUserName(AUsuario.isEmpty() ? u"SYSDBA"_s : AUsuario);
        if (!Db.open()) {
            Erro = TextoErroBanco(Db.lastError());
        } else {
            QStringList Tabelas;
            {
                QSqlQuery Q(Db);
                // A null system flag is taken as 0, a user table; a view is told by its non-null
                // RDB$VIEW_BLR. TRIM drops the padding of the name column, which would otherwise
                // show in the result.
                if (!Q.exec(u"SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS "
                            "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL "
                            "ORDER BY RDB$RELATION_NAME"_s))
                    Erro = TextoErroBanco(Q.lastError());
                while (Q.next())
                    Tabelas << Q.value(0).toString();
            }
            for (const QString &T : std::as_const(Tabelas)) {
                if (!Erro.isEmpty())
                    break;
                QSqlQuery Q(Db);
                // COUNT(*) makes Firebird visit the table's records, so the time grows with the
                // data. The first table that fails ends the loop, and its name goes in front of
                // the error.
                if (!Q.exec(u"SELECT COUNT(*) FROM "_s + Identificador(T)) || !Q.next())
                    Erro = T + u": "_s + TextoErroBanco(Q.lastError());
                else
                    Res << qMakePair(T, Q.value(0).toLongLong());
            }
            Db.close();
        }
    }
    QSqlDatabase::removeDatabase(Nome);
    // Thrown only now, so that a failed count has its connection closed and removed as well.
    if (!Erro.isEmpty())
        throw EErroBanco(Erro);
    return Res;
}

TResultadoTesteRestauracao TTesteRestauracao::Testar(const QString &AGbak, const QString &AFbk,
                                                const QString &APastaTrabalho, const QString &AUsuario,
                                                const QString &ASenha, int ALimiteMs)
{
    TResultadoTesteRestauracao Res;
    const QString Marca = QUuid::createUuid().toString(QUuid::Id128);
    // gbak -c creates a database and does not overwrite an existing one, so the name must be new
    // on each run; it also keeps runs that share a folder apart.
    const QString Banco = QDir(APastaTrabalho).filePath(u"LumivoRestauracao_%1.fdb"_s.arg(Marca));
    const QString Saida = QDir(APastaTrabalho).filePath(u"LumivoRestauracao_%1.txt"_s.arg(Marca));
    TRemoverAoSair Limpeza({Banco, Saida});

    if (!QFileInfo(AFbk).isFile()) {
        Res.Erro = u"Arquivo .fbk não encontrado: "_s + AFbk;
        return Res;
    }
    const QString Usuario = AUsuario.trimmed().isEmpty() ? u"SYSDBA"_s : AUsuario.trimmed();
    // gbak writes its messages to the -y file: the null device gets nothing
    // worth keeping, and the file's last lines explain a failure.
    const TResultadoProcesso R = TProcessoExterno::Executar(
        AGbak, {u"-c"_s, u"-v"_s, AFbk, Banco, u"-y"_s, Saida},
        {u"ISC_USER="_s + Usuario, u"ISC_PASSWORD="_s + ASenha}, ALimiteMs);
    if (!R.Iniciou || R.TempoEsgotado || R.Interrompido || R.CodigoSaida != 0) {
        Res.Interrompido = R.Interrompido;
        Res.Erro = ErroDoGbak(R);
        // The output has to be read here, because Limpeza deletes the file as the function
        // returns.
        Res.Detalhe = UltimasLinhas(LerTexto(Saida), 12);
        return Res;
    }
    ContarRestaurado(Res, Banco, Usuario, Saida);
    return Res;
}

TResultadoTesteRestauracao TTesteRestauracao::TestarZip(const QString &AGbak, const QString &AZip,
                                                        const QString &ASenhaZip, const QString &APastaTrabalho,
                                                        const QString &AUsuario, const QString &ASenha, int ALimiteMs)
{
    TResultadoTesteRestauracao Res;
    const QString Marca = QUuid::createUuid().toString(QUuid::Id128);
    const QString Banco = QDir(APastaTrabalho).filePath(u"LumivoRestauracao_%1.fdb"_s.arg(Marca));
    const QString Saida = QDir(APastaTrabalho).filePath(u"LumivoRestauracao_%1.txt"_s.arg(Marca));
    TRemoverAoSair Limpeza({Banco, Saida});

    std::unique_ptr<TLeitorDump> Leitor;
    try {
        Leitor = std::make_unique<TLeitorDump>(AZip, ASenhaZip);
    } catch (const std::exception &E) {
        Res.Erro = MensagemDaExcecao(E);
        return Res;
    }
    const QString Usuario = AUsuario.trimmed().isEmpty() ? u"SYSDBA"_s : AUsuario.trimmed();
    // With stdin in place of a file name, gbak reads the backup from its standard input, which
    // this channel is opened to write to.
    TProcessoCanal Gbak(AGbak, {u"-c"_s, u"-v"_s, u"stdin"_s, Banco, u"-y"_s, Saida},
                        {u"ISC_USER="_s + Usuario, u"ISC_PASSWORD="_s + ASenha}, ALimiteMs,
                        TProcessoCanal::TSentido::Escrita);
    // A dump that cannot be read whole is no dump, whatever gbak made of
    // the part it got.
    QString ErroLeitura;
    if (Gbak.Iniciar()) {
        QByteArray Bloco(1 << 20, Qt::Uninitialized);
        try {
            for (;;) {
                const qint64 N = Leitor->Ler(Bloco.data(), Bloco.size());
                // 0 from Ler is the normal end. A short write means gbak no longer takes data; the
                // loop just stops, and the reason comes from the result of Concluir.
                if (N <= 0 || Gbak.write(Bloco.constData(), N) != N)
                    break;
            }
        } catch (const std::exception &E) {
            ErroLeitura = MensagemDaExcecao(E);
        }
    }
    const TResultadoProcesso R = Gbak.Concluir();
    Leitor.reset();
    if (!R.Iniciou || R.TempoEsgotado || R.Interrompido || R.CodigoSaida != 0 || !ErroLeitura.isEmpty()) {
        Res.Interrompido = R.Interrompido;
        // An interruption wins over a read error, so a run that was asked to stop is not reported
        // as a damaged dump.
        Res.Erro = ErroLeitura.isEmpty() || R.Interrompido ? ErroDoGbak(R)
                                                           : u"O dump não pôde ser lido: "_s + ErroLeitura;
        // The error stream goes after the -y file, so when the 12-line limit cuts something, the
        // oldest lines of the file go first.
        Res.Detalhe = UltimasLinhas(LerTexto(Saida) + QString::fromLocal8Bit(Gbak.Erros()), 12);
        return Res;
    }
    ContarRestaurado(Res, Banco, Usuario, Saida);
    return Res;
}
