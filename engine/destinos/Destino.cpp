/*
 * Chooses the class that delivers to a configured row and supplies what the kinds have in common.
 * Criar maps the row's kind to a delivery form and builds the matching object, while Podar and
 * LimparParciais do nothing unless a class overrides them. DataDoNomeBackup lets the listings
 * recognise the program's archives by name.
 */
#include "engine/destinos/Destino.h"

#include "engine/destinos/DestinoFtp.h"
#include "engine/destinos/DestinoPasta.h"
#include "engine/destinos/DestinoRclone.h"

#include <QFileInfo>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

bool TArquivosEntrega::TemZip() const
{
    return !Zip.isEmpty() && QFileInfo(Zip).isFile();
}

bool TArquivosEntrega::TemGbak() const
{
    return !Gbak.isEmpty() && QFileInfo(Gbak).isFile();
}

bool TArquivosEntrega::TemZipDoBanco() const
{
    return !ZipDoBanco.isEmpty() && QFileInfo(ZipDoBanco).isFile();
}

QDateTime DataDoNomeBackup(const QString &ANome, bool *ABanco)
{
    static const QRegularExpression Padrao(
        u"^(LumivoBackup|LumivoGBak)_(\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d)\\.zip$"_s);
    const QRegularExpressionMatch M = Padrao.match(ANome);
    if (!M.hasMatch())
        return QDateTime();
    // Written only once the name matches, so callers preset the flag to false.
    if (ABanco)
        *ABanco = M.captured(1) == u"LumivoGBak"_s;
    // The pattern checks digits, not the calendar: LumivoBackup_2024-13-01_10-00-00.zip matches,
    // yet month 13 gives an invalid QDateTime, so callers test isValid.
    return QDateTime::fromString(M.captured(2), u"yyyy-MM-dd_HH-mm-ss"_s);
}

TDestino::TDestino(const TDestinoConfig &ALinha, const TConfiguracao &AConfig) : FLinha(ALinha), FConfig(AConfig) {}

TDestino::~TDestino() = default;

std::unique_ptr<TDestino> TDestino::Criar(const TDestinoConfig &ALinha, const TConfiguracao &AConfig)
{
    switch (TTiposDestino::DoCodigo(ALinha.Tipo).Entrega) {
    case TFormaEntrega::Rclone:
        return std::make_unique<TDestinoRclone>(ALinha, AConfig);
    case TFormaEntrega::ServidorFtp:
        // A row without a server keeps the copy into the folder in its path.
        if (!ALinha.FtpHost.trimmed().isEmpty())
            return std::make_unique<TDestinoFtp>(ALinha, AConfig);
        break;
    case TFormaEntrega::CopiaPasta:
        break;
    }
    return std::make_unique<TDestinoPasta>(ALinha, AConfig);
}

void TDestino::Podar(const QString &, const TAmbienteEtapa &) {}

void TDestino::LimparParciais(const TAmbienteEtapa &) {}

// By default the archive's path is taken as already local: no copy is made and the folder argument
// is ignored.
QString TDestino::Buscar(const TArquivoBackup &AArquivo, const QString &) const
{
    return AArquivo.Caminho;
}
