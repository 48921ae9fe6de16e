// Sample content of the stand-in: the forms' starting values and the search catalogue.

export const RADIO = {
  state: 'transmit',
  stateLabel: 'SENDEN',
  operation: 'KOELVERBUND / GELEITSCHUTZ',
  channel: 'KANAL 3 · GELEIT HARROW',
  channelColor: '#ffb347',
  messageLabel: 'LEITSTAND / LAGE',
  message: 'Geleit sammelt am Sprungpunkt Harrow-7.',
  messageFontSize: 16,
};

export const ROLE = {
  active: true,
  stateLabel: 'IM EINSATZ',
  ship: 'Torvane Reiher · Begleitschiff',
  mode: 'Geleitschutz',
  role: 'Bordschütze',
  tasks: '1 Schilde nach vorn legen\n2 Abfangjäger auf Backbord melden\n5 Munition nach dem Sprung zählen',
};

export const ROUTE = {
  active: true,
  name: 'Harrow-7 nach Lindwurm',
  vehicle: 'Torvane Kranich',
  remainingFuel: 1840,
  tankSufficient: 'true',
  legs: 'Station Harrow-7; Sprungpunkt Ost; 95; 120\nSprungpunkt Ost; Relais Amsel; 310; 640\nRelais Amsel; Außenposten Lindwurm; 188; 260',
};

export const SIMULATOR = {
  active: true,
  selectedMode: 'radar',
  ship: 'Torvane Reiher',
  target: 'Schwerer Jäger · Staffel Rot',
  path: '/?werft=reiher',
};

export const SIMULATOR_PANELS = [
  {
    id: 'radar',
    label: 'RADAR',
    headline: 'Erfasst auf 8,4 km',
    status: 'Gegner sieht uns 1,2 km später',
    metrics: [
      { label: 'Signatur', value: '12.400', tone: 'ok' },
      { label: 'Erfassung', value: '8,4 km', tone: '' },
      { label: 'Störung', value: 'gering', tone: 'muted' },
    ],
  },
  {
    id: 'protection',
    label: 'SCHUTZ',
    headline: 'Schilde halten 14 s',
    status: 'Panzerung vorn unter Soll',
    metrics: [
      { label: 'Schilde', value: '14 s', tone: 'ok' },
      { label: 'Panzerung vorn', value: '62 %', tone: 'warning' },
    ],
  },
  {
    id: 'torpedoes',
    label: 'TORPEDOS',
    headline: 'Zwei Treffer nötig',
    status: 'Ausweichen möglich unter 3 km',
    metrics: [
      { label: 'Treffer nötig', value: '2', tone: 'danger' },
      { label: 'Flugzeit', value: '6,1 s', tone: '' },
    ],
  },
];

const fact = (label, value) => ({ label, value });

// The entries the stand-in answers search requests from.
export const CATALOGUE = [
  {
    id: 'reiher', type: 'ship', typeLabel: 'Schiff', name: 'Torvane Reiher', subtitle: 'Begleitschiff · Werft Quillmoor',
    description: 'Wendiges Begleitschiff für Geleitschutz mit zwei Geschütztürmen.',
    badges: ['Geleit', 'Mittel'], facts: [fact('Besatzung', '2'), fact('Fracht', '12 SCU')],
    offers: [fact('Station Harrow-7', '1.250.000')],
  },
  {
    id: 'kranich', type: 'ship', typeLabel: 'Schiff', name: 'Torvane Kranich', subtitle: 'Frachter · Werft Quillmoor',
    description: 'Mittlerer Frachter mit großem Tank für lange Routen.',
    badges: ['Fracht'], facts: [fact('Besatzung', '3'), fact('Fracht', '96 SCU'), fact('Tank', '2.400 SCU')],
    offers: [fact('Relais Amsel', '2.980.000')],
  },
  {
    id: 'sperling', type: 'ship', typeLabel: 'Schiff', name: 'Torvane Sperling', subtitle: 'Leichter Jäger · Werft Quillmoor',
    description: 'Leichter Abfangjäger.',
    badges: ['Jäger', 'Klein'], facts: [fact('Besatzung', '1')], offers: [],
  },
  {
    id: 'schildgenerator', type: 'item', typeLabel: 'Bauteil', name: 'Schildgenerator Mk II', subtitle: 'Größe 2 · Schutz',
    description: null, badges: ['Größe 2'], facts: [fact('Ladezeit', '4,2 s')],
    offers: [fact('Station Harrow-7', '48.000'), fact('Außenposten Lindwurm', '51.500')],
  },
  {
    id: 'kuehlmodul', type: 'item', typeLabel: 'Bauteil', name: 'Kühlmodul K-4', subtitle: 'Größe 1 · Kühlung',
    description: null, badges: [], facts: [fact('Leistung', '18 kW')], offers: [],
  },
  {
    id: 'harrow-7', type: 'location', typeLabel: 'Ort', name: 'Station Harrow-7', subtitle: 'Handelsstation im Harrow-System',
    description: 'Größter Umschlagplatz im System, mit Werft und Tankstelle.', badges: ['Werft', 'Tanken'], facts: [],
    offers: [],
  },
  {
    id: 'lindwurm', type: 'location', typeLabel: 'Ort', name: 'Außenposten Lindwurm', subtitle: 'Bergbau-Außenposten',
    description: null, badges: ['Tanken'], facts: [], offers: [],
  },
  {
    id: 'amsel', type: 'location', typeLabel: 'Ort', name: 'Relais Amsel', subtitle: 'Funkrelais zwischen zwei Sprungpunkten',
    description: null, badges: [], facts: [], offers: [],
  },
  {
    id: 'treffpunkt-nord', type: 'marker', typeLabel: 'Marker', name: 'Treffpunkt Nord', subtitle: 'Sammelpunkt des Geleits',
    description: null, badges: [], facts: [fact('Abstand', '42 km')], offers: [],
  },
];
