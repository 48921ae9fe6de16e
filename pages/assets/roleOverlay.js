// The role overlay: ship, mode, role and the personal tasks with their priorities.

import { startOverlayFrame } from './overlayFrame.js';

const MAX_TASKS = 8;
const PRIORITY_MIN = 1;
const PRIORITY_MAX = 99;
const NOTE_INACTIVE = 'Aktuelle persönliche Aufgaben erscheinen hier automatisch.';
const NOTE_ASSIGNED = 'Für diese Rolle sind keine Einzelaufgaben hinterlegt.';
const NOTE_UNASSIGNED = 'Auf diesem Schiff ist noch keine Rolle zugewiesen.';

const shell = document.querySelector('.role-overlay-shell');
const stateLabel = document.getElementById('role-overlay-state');
const ship = document.getElementById('role-overlay-ship');
const mode = document.getElementById('role-overlay-mode');
const role = document.getElementById('role-overlay-role');
const taskList = document.getElementById('role-overlay-tasks');
const emptyNote = document.getElementById('role-overlay-empty');

// Missing or null gives the empty text.
function textOf(value) {
  return value === undefined || value === null ? '' : String(value);
}

// The value as it comes, or the fallback when it is empty or missing.
function filled(value, fallback) {
  return value ? String(value) : fallback;
}

function tasksToShow(tasks) {
  if (!Array.isArray(tasks)) return [];
  return tasks
    .slice(0, MAX_TASKS)
    .map((element, index) => {
      const task = element !== null && typeof element === 'object' ? element : {};
      const number = Number(task.priority);
      const priority = Number.isNaN(number) || number === 0 ? index + 1 : number;
      return {
        priority: Math.min(PRIORITY_MAX, Math.max(PRIORITY_MIN, priority)),
        text: textOf(task.text).trim(),
      };
    })
    .filter((task) => task.text !== '');
}

function roleView(payload) {
  const p = payload !== null && typeof payload === 'object' ? payload : {};
  const active = p.active === true;
  const roleText = textOf(p.role);
  const assigned =
    active && roleText.trim() !== '' && !roleText.toLocaleLowerCase('de-DE').includes('keine rolle');
  let note = NOTE_INACTIVE;
  if (active) note = assigned ? NOTE_ASSIGNED : NOTE_UNASSIGNED;
  return {
    state: !active ? 'inactive' : assigned ? 'assigned' : 'unassigned',
    stateLabel: filled(p.stateLabel, active ? 'AKTIV' : 'BEREITSCHAFT'),
    ship: filled(p.ship, 'KEINE ROLLENLAGE'),
    mode: filled(p.mode, 'Bereitschaft'),
    role: filled(p.role, 'Keine Rolle zugewiesen'),
    tasks: tasksToShow(p.tasks),
    note,
  };
}

function renderRoleState(payload) {
  const view = roleView(payload);
  shell.dataset.state = view.state;
  stateLabel.textContent = view.stateLabel;
  ship.textContent = view.ship;
  mode.textContent = view.mode;
  role.textContent = view.role;
  taskList.replaceChildren(
    ...view.tasks.map((task) => {
      const item = document.createElement('li');
      item.dataset.priority = String(task.priority);
      item.textContent = task.text;
      return item;
    }),
  );
  emptyNote.hidden = view.tasks.length > 0;
  emptyNote.textContent = view.note;
}

startOverlayFrame({
  dragRegionId: 'role-overlay-drag-region',
  closeButtonId: 'role-overlay-close',
  closeCommand: 'set_role_overlay_visible',
  storageKey: 'tqh-role-overlay-position-v1',
  margins: { right: 48, bottom: 32, left: 96, top: 48 },
  stateEvent: 'tqh://role-state',
  render: renderRoleState,
  renderWithoutListener: () => renderRoleState({}),
});
