// "Affranchissement" is not built yet: the page says what it will do and where tracking
// numbers are entered meanwhile.
export function ShippingPage({ onTracking }: { onTracking: () => void }) {
  return (
    <div className="soon-page">
      <section className="card pad">
        <span className="badge b-mute">Bientôt</span>
        <h2>Affranchissement</h2>
        <p className="muted">
          Les étiquettes Colissimo, Chronopost et Mondial Relay générées depuis Kelvaro, pour toutes les commandes sélectionnées en une fois.
        </p>
        <ul>
          <li>Étiquettes en masse, prêtes pour une imprimante thermique 10 × 15 ou une planche A4.</li>
          <li>Poids et format du colis repris des produits, modifiables avant l'envoi.</li>
          <li>Numéro de suivi rempli automatiquement, commande passée en expédiée, e-mail au client.</li>
          <li>Bordereau de dépôt pour le bureau de poste ou le point relais.</li>
        </ul>
        <p className="small muted">
          En attendant, les numéros de suivi se saisissent en masse depuis les Commandes (« Suivi… ») : tableau façon Excel, export du transporteur ou douchette.
        </p>
        <div>
          <button className="btn" onClick={onTracking}>
            Saisir des numéros de suivi
          </button>
        </div>
      </section>
    </div>
  );
}
