/*
 * Decides from file names alone what a destination may delete, and deletes nothing itself. Both
 * functions use patterns anchored at both ends, so a name that does not fit is never returned. Age
 * comes from the time stamp in the name, not from the file's date.
 */
#include "engine/destinos/RegraRetencao.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

QStringList ArquivosExcedentes(const QStringList &ANomes, int AManter, const QString &AAtual)
{
    if (AManter <= 0)
        return {};
    static const QRegularExpression KNome(u"^LumivoBackup_(\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2})\\.zip$"_s,
                                          QRegularExpression::CaseInsensitiveOption);
    QList<std::pair<QString, QString>> Antigos;   // time stamp, name
    bool AtualPresente = false;
    for (const QString &Nome : ANomes) {
        const QRegularExpressionMatch M = KNome.match(Nome);
        if (!M.hasMatch())
            continue;
        const QString Momento = M.captured(1);
        // The pattern checks only digits, so "2024-02-30_10-00-00" gets this far and is dropped
        // here as no real date. Position 10 is the underscore between date and time.
        if (!QDate::fromString(Momento.left(10), u"yyyy-MM-dd"_s).isValid()
            || !QTime::fromString(Momento.mid(11), u"HH-mm-ss"_s).isValid())
            continue;
        if (Nome.compare(AAtual, Qt::CaseInsensitive) == 0) {
            AtualPresente = true;
            continue;
        }
        Antigos.append({Momento, Nome});
    }
    // With AManter 3 and this run's archive listed, two older ones stay, so of five old archives
    // three are returned. If it is not listed, three older ones stay.
    const int ManterAntigos = AtualPresente ? AManter - 1 : AManter;
    if (Antigos.size() <= ManterAntigos)
        return {};
    std::sort(Antigos.begin(), Antigos.end(), [](const auto &A, const auto &B) {
        // The stamp is zero-padded and runs from year to second, so text order is time order.
        if (A.first != B.first)
            return A.first < B.first;
        return A.second.compare(B.second, Qt::CaseInsensitive) < 0;
    });
    QStringList Apagar;
    for (qsizetype I = 0; I < Antigos.size() - ManterAntigos; ++I)
        Apagar << Antigos[I].second;
    return Apagar;
}

QStringList ParciaisAntigos(const QStringList &ANomes, const QStringList &AAtuais)
{
    static const QRegularExpression KParcial(
        u"^\\.(LumivoBackup|LumivoGBak)_\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2}\\.(zip|fbk)\\.parcial$"_s);
    QStringList R;
    for (const QString &Nome : ANomes) {
        if (!KParcial.match(Nome).hasMatch())
            continue;
        bool DesteRun = false;
        for (const QString &A : AAtuais)
            DesteRun = DesteRun || Nome == u"."_s + A + u".parcial"_s;
        if (!DesteRun)
            R << Nome;
    }
    return R;
}
