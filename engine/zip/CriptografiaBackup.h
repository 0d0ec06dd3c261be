#pragma once

#include <QString>

struct TConfiguracao;

// The password the run's archives are encrypted with, from the settings;
// empty when encryption is off. With encryption on and no password (never
// typed, or its protected form cannot be opened on this machine) it throws
// EErroArquivo: the run fails instead of writing plain archives the user
// believes encrypted.
QString SenhaDosArquivos(const TConfiguracao &AConfig);
