#include "engine/banco/TesteRestauracao.h"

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

using namespace Qt::StringLiterals;

namespace {

// Removes the given files when the scope ends, whatever path it ends by.
class TRemoverAoSair
{
public:
    explicit TRemoverAoSair(QStringList AArquivos) : FArquivos(std::move(AArquivos)) {}
    ~TRemoverAoSair()
    {
        for (const QString &A : std::as_const(FArquivos))
            QFile::remove(A);
    }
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
    N.replace(u"\""_s, u"\"\""_s);
    return u"\""_s + N + u"\""_s;
}

} // namespace

QString TTesteRestauracao::UltimasLinhas(const QString &ATexto, int AQtd)
{
    QStringList Linhas;
    const QStringList Todas = ATexto.split(QRegularExpression(u"[\r\n]+"_s), Qt::SkipEmptyParts);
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
        QSqlDatabase Db = QSqlDatabase::addDatabase(u"QIBASE"_s, Nome);
        Db.setDatabaseName(ABanco);
        Db.setUserName(AUsuario.isEmpty() ? u"SYSDBA"_s : AUsuario);
        if (!Db.open()) {
            Erro = TextoErroBanco(Db.lastError());
        } else {
            QStringList Tabelas;
            {
                QSqlQuery Q(Db);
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
                if (!Q.exec(u"SELECT COUNT(*) FROM "_s + Identificador(T)) || !Q.next())
                    Erro = T + u": "_s + TextoErroBanco(Q.lastError());
                else
                    Res << qMakePair(T, Q.value(0).toLongLong());
            }
            Db.close();
        }
    }
    QSqlDatabase::removeDatabase(Nome);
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
        if (!R.Iniciou)
            Res.Erro = u"Falha ao iniciar gbak (código %1)."_s.arg(R.CodigoErroSistema);
        else if (R.Interrompido)
            Res.Erro = u"Restauração de teste interrompida."_s;
        else if (R.TempoEsgotado)
            Res.Erro = u"Timeout: a restauração de teste demorou demais."_s;
        else
            Res.Erro = u"GBak -c encerrou com código de erro: %1"_s.arg(R.CodigoSaida);
        Res.Detalhe = UltimasLinhas(LerTexto(Saida), 12);
        return Res;
    }
    try {
        Res.Linhas = ContarLinhas(Banco, Usuario);
        Res.Ok = true;
    } catch (const std::exception &E) {
        Res.Erro = u"O banco restaurado não abre: "_s + MensagemDaExcecao(E);
        Res.Detalhe = UltimasLinhas(LerTexto(Saida), 12);
    }
    return Res;
}
