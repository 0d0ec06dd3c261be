/*
 * Sets up and tears down the surroundings of an engine test and gives it short ways to write
 * settings and read results. Preparar creates the folder first, since the ERP database lives in
 * it, and the SQL helpers work only after it was called with an ERP path. Encerrar undoes this in
 * reverse. The helpers paste their arguments into the SQL as they are, so callers supply valid
 * fragments.
 */
#include "support/AmbienteMotor.h"

#include "notify/SvcCrm.h"
#include "util/ConfiguracaoInstalacao.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>

using namespace Qt::StringLiterals;

void TAmbienteMotor::PrepararProcesso()
{
    TConfiguracaoInstalacao::DefinirCaminhoArquivo(QDir::temp().filePath(u"nao-existe-lumivo.ini"_s));
    qputenv("RCLONE_CONFIG_NUVEMTESTE_TYPE", "local");
}

bool TAmbienteMotor::Preparar(const QString &AErp)
{
    FDir = std::make_unique<QTemporaryDir>();
    if (!FDir->isValid())
        return false;
    // Without an ERP path FBanco stays null, so B() and the helpers built on it must not be used.
    if (AErp.isEmpty())
        return true;
    FBanco = std::make_unique<TBancoTeste>();
    if (!B().Ok()) {
        qWarning("%s", qPrintable(B().Erro()));
        return false;
    }
    FErp = Dir(AErp);
    QDir().mkpath(QFileInfo(FErp).path());
    return TBancoTeste::CriarBanco(FErp);
}

bool TAmbienteMotor::Encerrar()
{
    // The wait comes before the database is dropped, and its result is what the caller gets back.
    const bool Ok = TSvcCrm::AguardarPendentes(30000);
    // Clears a failure that a test may have set, before the database object is destroyed.
    if (FBanco)
        B().Dm().DefinirFalhaNoComando(0);
    FBanco.reset();
    if (FDir) {
        // QTemporaryDir cannot remove names that are not UTF-8; the standard
        // library goes by their bytes.
        std::error_code Erro;
        std::filesystem::remove_all(QFile::encodeName(FDir->path()).toStdString(), Erro);
        FDir.reset();
    }
    return Ok;
}

void TAmbienteMotor::Config(const QString &ASets)
{
    B().Executar(u"UPDATE TB_CONFIG SET %1 WHERE ID = 1"_s.arg(ASets));
}

void TAmbienteMotor::Destino(int AOrdem, const QString &ATipo, const QString &ACaminho, bool AAtivo)
{
    // Changes the row that already has this ORDEM; with no such row, nothing is updated.
    B().Executar(u"UPDATE TB_DESTINOS SET TIPO = '%1', CAMINHO = '%2', ATIVO = '%3' WHERE ORDEM = %4"_s
                     .arg(ATipo, ACaminho, AAtivo ? u"S"_s : u"N"_s)
                     .arg(AOrdem));
}

void TAmbienteMotor::Pasta(int AGrupo, const QString &ACaminho, bool ASub, const QString &AFiltro)
{
    B().Executar(u"INSERT INTO TB_PASTAS (ID_GRUPO, CAMINHO, INCLUIR_SUBPASTAS, FILTRO_EXTENSAO, ATIVO) "
                 "VALUES (%1, '%2', '%3', '%4', 'S')"_s
                     .arg(AGrupo)
                     .arg(ACaminho, ASub ? u"S"_s : u"N"_s, AFiltro));
}

QStringList TAmbienteMotor::Log(const QString &AFiltro)
{
    const QString AWhere = AFiltro.isEmpty() ? u"1=1"_s : AFiltro;
    QStringList R;
    // Valor gives a single value, so rows are counted and then fetched one by one: for three rows,
    // ROWS 1 TO 1, 2 TO 2 and 3 TO 3. ORDER BY ID keeps the positions steady between queries.
    const int N = B().Valor(u"SELECT COUNT(*) FROM TB_LOGS WHERE %1"_s.arg(AWhere)).toInt();
    for (int I = 0; I < N; ++I)
        R << B().Valor(u"SELECT NIVEL || '|' || CATEGORIA || '|' || MENSAGEM FROM TB_LOGS WHERE %1 "
                       "ORDER BY ID ROWS %2 TO %2"_s.arg(AWhere).arg(I + 1)).toString();
    return R;
}

QString TAmbienteMotor::Historico(const QString &ACampo)
{
    return B().Valor(u"SELECT %1 FROM TB_HISTORICO ORDER BY ID DESC ROWS 1"_s.arg(ACampo)).toString();
}
