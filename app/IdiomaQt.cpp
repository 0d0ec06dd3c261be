/*
 * Sets the default locale whatever comes of the search, then gives each candidate folder a fresh
 * translator and keeps the first one that both loads and installs.
 */
#include "app/IdiomaQt.h"

#include "util/LumivoUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdio>

using namespace Qt::StringLiterals;

bool InstalarIdiomaQt()
{
    const QLocale Brasil(QLocale::Portuguese, QLocale::Brazil);
    QLocale::setDefault(Brasil);
    const QStringList Pastas = {QDir(TLumivoUtil::PastaExe()).filePath(u"translations"_s),
                                QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    for (const QString &Pasta : Pastas) {
        // The application object owns an installed translator; one that is rejected is deleted at
        // once.
        auto *Traducao = new QTranslator(QCoreApplication::instance());
        if (Traducao->load(Brasil, u"qtbase"_s, u"_"_s, Pasta) && QCoreApplication::installTranslator(Traducao))
            return true;
        delete Traducao;
    }
    std::fprintf(stderr, "Tradução do Qt (qtbase_pt_BR.qm) não encontrada: textos do Qt em inglês.\n");
    return false;
}
