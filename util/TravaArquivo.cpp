#include "util/TravaArquivo.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QThread>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

// A holder writes its name right after creating the file (microseconds): a
// file that names nobody after this long never will.
constexpr qint64 KIdadeSemDonoMs = 1000;

bool NomeiaDono(const QLockFile &ATrava)
{
    qint64 Pid = 0;
    QString Maquina, Programa;
    return ATrava.getLockInfo(&Pid, &Maquina, &Programa) && Pid > 0;
}

bool Abandonado(const QLockFile &ATrava)
{
    return !NomeiaDono(ATrava) && !TTravaArquivo::SistemaMantem(ATrava.fileName());
}

// Removes ATrava's file when it names no holder, under the same companion
// lock QLockFile uses for its own stale files, so that two processes doing
// this at once do not remove a lock the other has just taken.
bool RemoverSemDono(const QLockFile &ATrava)
{
    const QString Caminho = ATrava.fileName();
    if (!QFileInfo::exists(Caminho) || !Abandonado(ATrava))
        return false;
    // Just created (a start right after a killed one): a living creator has
    // long written its name once the file is old enough.
    const qint64 Idade = std::llabs(QFileInfo(Caminho).lastModified().msecsTo(QDateTime::currentDateTime()));
    if (Idade < KIdadeSemDonoMs)
        QThread::msleep(static_cast<unsigned long>(KIdadeSemDonoMs - Idade));
    QLockFile Remocao(Caminho + u".rmlock"_s);
    return Remocao.tryLock(0) && Abandonado(ATrava) && QFile::remove(Caminho);
}

} // namespace

namespace TTravaArquivo {

bool Tomar(QLockFile &ATrava, int AMs)
{
    if (ATrava.tryLock(0))
        return true;
    // (Qt reports some of its refusals of an unreadable file as NoError.)
    if (ATrava.error() == QLockFile::PermissionError || ATrava.error() == QLockFile::UnknownError)
        return false;
    if (RemoverSemDono(ATrava) && ATrava.tryLock(0))
        return true;
    return AMs > 0 && ATrava.tryLock(AMs);
}

} // namespace TTravaArquivo
