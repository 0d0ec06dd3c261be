#include "util/TravaArquivo.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

// A holder writes its identity right after creating the file: a file that
// still names nobody after this long will never name anybody.
constexpr qint64 KIdadeSemDonoMs = 3000;

bool SemDonoAbandonado(const QLockFile &ATrava)
{
    qint64 Pid = 0;
    QString Maquina, Programa;
    if (ATrava.getLockInfo(&Pid, &Maquina, &Programa) && Pid > 0)
        return false;
    const QFileInfo Info(ATrava.fileName());
    if (!Info.exists())
        return false;
    const qint64 Idade = Info.lastModified().msecsTo(QDateTime::currentDateTime());
    return std::llabs(Idade) > KIdadeSemDonoMs;
}

// Removes ATrava's file when it names no holder, under the same companion
// lock QLockFile uses for its own stale files, so that two processes doing
// this at once do not remove a lock the other has just taken. A living
// holder on Windows keeps its file open without delete sharing: the removal
// fails there.
bool RemoverSemDono(const QLockFile &ATrava)
{
    QLockFile Remocao(ATrava.fileName() + u".rmlock"_s);
    if (!Remocao.tryLock(0))
        return false;
    return SemDonoAbandonado(ATrava) && QFile::remove(ATrava.fileName());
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
    if (SemDonoAbandonado(ATrava) && RemoverSemDono(ATrava) && ATrava.tryLock(0))
        return true;
    return AMs > 0 && ATrava.tryLock(AMs);
}

} // namespace TTravaArquivo
