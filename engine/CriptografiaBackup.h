#pragma once

#include <QString>

class TRowSet;

// The password the run's archives are encrypted with, from the settings
// (CRIPTOGRAFAR_BACKUP, SENHA_BACKUP); empty when encryption is off. With
// encryption on and no password (never typed, or its protected form cannot
// be opened on this machine) it throws EErroArquivo: the run fails instead
// of writing plain archives the user believes encrypted.
QString SenhaDosArquivos(const TRowSet &AConfig);
