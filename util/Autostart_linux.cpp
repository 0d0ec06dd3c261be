#include "util/LumivoUtil.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

using namespace Qt::StringLiterals;

// Session autostart through the XDG autostart folder
// ($XDG_CONFIG_HOME/autostart, by default ~/.config/autostart).

namespace {
QString ArquivoAutostart()
{
    QString Config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // Relative values are to be ignored (XDG base directories).
    if (Config.isEmpty() || QDir::isRelativePath(Config))
        Config = QDir::homePath() + u"/.config"_s;
    return QDir(Config).filePath(u"autostart/LumivoBackup.desktop"_s);
}

// One argument of an Exec key: quoted, with the characters that are special
// inside quotes escaped, '%' doubled (field codes), and then the backslashes
// escaped once more because the key is itself a string value.
QString ArgumentoExec(const QString &AArg)
{
    QString Citado;
    Citado.reserve(AArg.size() + 8);
    Citado += QLatin1Char('"');
    for (const QChar C : AArg) {
        if (C == QLatin1Char('"') || C == QLatin1Char('`') || C == QLatin1Char('$') || C == QLatin1Char('\\'))
            Citado += QLatin1Char('\\');
        Citado += C;
    }
    Citado += QLatin1Char('"');
    Citado.replace(QLatin1Char('%'), u"%%"_s);

    QString Valor;
    Valor.reserve(Citado.size() + 8);
    for (const QChar C : Citado) {
        if (C == QLatin1Char('\\'))
            Valor += u"\\\\"_s;
        else if (C == QLatin1Char('\n'))
            Valor += u"\\n"_s;
        else if (C == QLatin1Char('\t'))
            Valor += u"\\t"_s;
        else if (C == QLatin1Char('\r'))
            Valor += u"\\r"_s;
        else
            Valor += C;
    }
    return Valor;
}
} // namespace

void TLumivoUtil::RegistrarAutostart(bool AHabilitar)
{
    RegistrarAutostart(AHabilitar, ExeAtual());
}

void TLumivoUtil::RegistrarAutostart(bool AHabilitar, const QString &AExecutavel)
{
    const QString Arquivo = ArquivoAutostart();
    if (!AHabilitar) {
        QFile::remove(Arquivo);
        return;
    }

    if (!QDir().mkpath(QFileInfo(Arquivo).absolutePath()))
        return;

    const QString Conteudo = u"[Desktop Entry]\n"
                             u"Type=Application\n"
                             u"Name=Lumivo Backup\n"
                             u"Exec="_s
                             + ArgumentoExec(AExecutavel)
                             + u" /minimized\n"
                               u"Terminal=false\n"
                               u"X-GNOME-Autostart-enabled=true\n"_s;

    QSaveFile Saida(Arquivo);
    if (!Saida.open(QIODevice::WriteOnly))
        return;
    Saida.write(Conteudo.toUtf8());
    Saida.commit();
}

bool TLumivoUtil::AutostartAtivo()
{
    return QFileInfo::exists(ArquivoAutostart());
}
