#pragma once

#include "engine/comum/ResultadoTeste.h"

#include <functional>

class QPushButton;
class TPaginaConfiguracao;
class TTrabalhadores;

// Runs a settings test (connection, remote, folder) on a worker of AGrupo:
// the page is busy meanwhile (the frame refuses keys and greys the rest,
// the button reads "Testando..."), and the answer is shown in a box when it
// comes. A page that is gone by then shows nothing.
void ExecutarTesteConfiguracao(TPaginaConfiguracao *APagina, QPushButton *ABotao, TTrabalhadores &AGrupo,
                               std::function<TRespostaTeste()> ATeste);
