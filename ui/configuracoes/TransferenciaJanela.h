#pragma once

class QWidget;

// The footer buttons of the configuration window that export the stored
// settings to a JSON file and import them from one (TTransferenciaConfig).
namespace TransferenciaJanela {
// Asks for the file and whether to include the passwords (then for the
// file's password, typed twice), and writes the document.
void Exportar(QWidget *APai);
// Asks for confirmation, the file and, when it holds passwords, its
// password; true when the settings were replaced (the window then closes as
// saved, so the scheduler reloads them).
bool Importar(QWidget *APai);
} // namespace TransferenciaJanela
