#pragma once

#include <QStringList>

// Which of the program's run archives a destination drops to keep AManter
// of them: only names "LumivoBackup_yyyy-MM-dd_HH-mm-ss.zip" with a real
// date and time count (never a user's file, nor a database archive); the
// archive of this run (AAtual) always stays and counts as one kept. The
// result is ordered oldest time stamp first. AManter <= 0 keeps everything.
QStringList ArquivosExcedentes(const QStringList &ANomes, int AManter, const QString &AAtual);

// Hidden partial uploads of earlier runs (".LumivoBackup_….zip.parcial",
// ".LumivoGBak_….parcial") among ANomes, except those of this run's files.
QStringList ParciaisAntigos(const QStringList &ANomes, const QStringList &AAtuais);
