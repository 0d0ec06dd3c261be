/*
 * Reads the installation settings from an INI file, opened anew for each value. The getters go
 * through Ler, which picks the file (the override if one is set, else the one in the data folder)
 * and returns the value as text; some then trim or validate it. One mutex guards the override path
 * and is held through the whole read.
 */
#include "util/ConfiguracaoInstalacao.h"

#include "util/PastaDados.h"

#include <QMutex>
#include <QSettings>

using namespace Qt::StringLiterals;

namespace {
QMutex GMutex;
QString GCaminhoOverride;

QString Ler(const QString &AChave, const QString &APadrao = QString())
{
    // QMutex is not recursive: code run under this lock, TPastaDados::Pasta() included, must not
    // call CaminhoArquivo or a getter of this class, or it would deadlock.
    QMutexLocker L(&GMutex);
    const QString Caminho = GCaminhoOverride.isEmpty()
                                ? TPastaDados::Pasta() + TConfiguracaoInstalacao::NomeArquivo()
                                : GCaminhoOverride;
    QSettings S(Caminho, QSettings::IniFormat);
    const QVariant V = S.value(AChave, APadrao);
    // An unquoted value with commas (the key table) comes back as a list.
    if (V.typeId() == QMetaType::QStringList)
        return V.toStringList().join(QLatin1Char(','));
    return V.toString();
}
} // namespace

QString TConfiguracaoInstalacao::NomeArquivo()
{
    return u"LumivoBackup.ini"_s;
}

QString TConfiguracaoInstalacao::CaminhoArquivo()
{
    QMutexLocker L(&GMutex);
    return GCaminhoOverride.isEmpty() ? TPastaDados::Pasta() + NomeArquivo() : GCaminhoOverride;
}

QString TConfiguracaoInstalacao::SenhaBanco()
{
    return Ler(u"Banco/Senha"_s, u"bluefinch"_s);
}

QString TConfiguracaoInstalacao::CrmUrlBase()
{
    return Ler(u"Crm/UrlBase"_s).trimmed();
}

QList<int> TConfiguracaoInstalacao::CrmTabelaChave()
{
    const QString Texto = Ler(u"Crm/TabelaChave"_s).trimmed();
    QList<int> R;
    if (Texto.isEmpty())
        return R;
    const QStringList Partes = Texto.split(QLatin1Char(','));
    for (const QString &P : Partes) {
        // All or nothing: one item that is not a number empties the table, and so does a count
        // other than 24. Spaces around an item are accepted.
        bool Ok = false;
        const int V = P.trimmed().toInt(&Ok);
        if (!Ok)
            return {};
        R << V;
    }
    return R.size() == 24 ? R : QList<int>();
}

QString TConfiguracaoInstalacao::CrmMascaraChave()
{
    // Not trimmed, since spaces count towards the 20 characters.
    const QString M = Ler(u"Crm/MascaraChave"_s);
    return M.size() == 20 ? M : QString();
}

QString TConfiguracaoInstalacao::TlsCaExtra()
{
    return Ler(u"Tls/CaExtra"_s).trimmed();
}

void TConfiguracaoInstalacao::DefinirCaminhoArquivo(const QString &ACaminho)
{
    QMutexLocker L(&GMutex);
    // An empty path goes back to the file in the data folder.
    GCaminhoOverride = ACaminho;
}

void TConfiguracaoInstalacao::Recarregar()
{
    // QSettings is created per read, so every access already sees the file as it is.
}
