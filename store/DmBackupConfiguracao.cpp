#include "store/DmBackup.h"

TConfiguracao TDmBackup::LerConfiguracaoGeral()
{
    return TLeituraConfiguracao::DeConjuntos(LerConfig(), LerDestinos());
}

TConfiguracao TDmBackup::LerConfiguracao()
{
    TConfiguracao C = LerConfiguracaoGeral();
    const TRowSet Grupos = LerGruposPasta();
    for (int I = 0; I < Grupos.RecordCount(); ++I) {
        TGrupoConfig G = TLeituraConfiguracao::LerGrupo(Grupos, I);
        // A disabled group's folders are read too: the run says they stay out.
        G.Pastas = TLeituraConfiguracao::LerPastas(LerPastasPorGrupo(G.Id));
        C.Grupos << G;
    }
    C.DocsFiscais = TLeituraConfiguracao::LerDocsFiscais(LerDocsFiscais());
    return C;
}
